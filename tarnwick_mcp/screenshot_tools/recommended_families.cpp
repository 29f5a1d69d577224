/*
 * Holds the catalogue of recommended style families and ties it to the presets in the library. A
 * name is looked up as a family, the family is matched to presets by ID, name or alias, and the
 * best match is paired with the config nearest to the requested ratio. Catalogue order matters,
 * because lookups return the first family that fits. The catalogue is static, so pointers to its
 * entries stay valid while tools run.
 */
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"

#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/screenshot_tools/listing_orders.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace tarnwick {
namespace {

// Taking the character as unsigned matters: toupper is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Both sides are upper-cased, so the spelling of hex digits in the catalogue or in uuidString does
// not affect the match.
bool hasPreferredID(const RecommendedFamily& family, const Preset& preset) {
  const std::string id = upper(preset.id.uuidString());
  return std::any_of(family.preferredPresetIDs.begin(), family.preferredPresetIDs.end(),
                     [&](const std::string& p) { return upper(p) == id; });
}

bool namesPrimary(const RecommendedFamily& family, const Preset& preset) {
  return normalizedToken(preset.name) == normalizedToken(family.primaryPresetName);
}

// Lets a preset stand for a family without carrying one of its IDs; a user preset called "Flowers"
// counts as Frameless Flowers.
bool namesDisplayOrAlias(const RecommendedFamily& family, const Preset& preset) {
  const std::string token = normalizedToken(preset.name);
  if (token == normalizedToken(family.displayName)) return true;
  return std::any_of(family.aliases.begin(), family.aliases.end(),
                     [&](const std::string& a) { return normalizedToken(a) == token; });
}

// Rows are indexed by the enum's numeric value, so they must stay in the order of
// AspectRatioPreset, and a new ratio needs a row of its own. Each row runs from the most to the
// least preferred substitute.
const std::vector<std::string>& fallbackRow(AspectRatioPreset ratio) {
  static const std::vector<std::string> rows[] = {
      {"16:9", "4:3", "1:1", "4:5", "3:4", "9:16"},  // 16:9
      {"1:1", "4:5", "3:4", "9:16", "4:3", "16:9"},  // 1:1
      {"4:3", "16:9", "1:1", "4:5", "3:4", "9:16"},  // 4:3
      {"9:16", "3:4", "4:5", "1:1", "4:3", "16:9"},  // 9:16
      {"9:16", "3:4", "4:5", "1:1", "4:3", "16:9"},  // App Store
      {"3:4", "4:5", "9:16", "1:1", "4:3", "16:9"},  // 3:4
      {"4:5", "3:4", "9:16", "1:1", "4:3", "16:9"},  // 4:5
  };
  return rows[static_cast<int>(ratio)];
}

}  // namespace

// One kind of match is enough here. Where the kind of match matters for order, resolvePreset runs
// the three tests in separate passes.
bool RecommendedFamily::matches(const Preset& preset) const {
  return hasPreferredID(*this, preset) || namesPrimary(*this, preset) || namesDisplayOrAlias(*this, preset);
}

// Built on first use and then shared. Aliases and preferred IDs widen what a family matches, use
// cases feed baseFamilyRank, and notes end the match reason. The familyID texts are repeated in
// the ranking lists, so renaming one here means changing it there too.
const std::vector<RecommendedFamily>& recommendedFamilies() {
  static const std::vector<RecommendedFamily> families = {
      {1, "aether", "Aether", "Aether", {}, {"F1C005AA-630E-51A8-A274-488C6D15EE92"},
       {"demo", "twitter", "social", "feature", "launch"}, {"airy", "premium", "expressive"},
       "Strong default for square feature posts and polished onboarding demos."},
      {2, "frost", "Frost", "Frost", {}, {"08E4F1CF-A653-5C28-B217-0778F8C38B0E"},
       {"demo", "app_store", "onboarding", "calm"}, {"quiet", "cool", "polished"},
       "Good when the app UI should stay the hero and the frame should feel calm."},
      {3, "bloom", "Bloom", "Bloom", {}, {"FBE6620B-E59B-5CDB-A4B1-32EEE7C25BD0"},
       {"demo", "consumer", "social", "onboarding"}, {"warm", "soft", "friendly"},
       "Great for consumer/social features and onboarding. Ratio fallback is especially useful here."},
      {4, "prism", "Prism", "Prism", {}, {"6BA890E8-A349-58DD-9707-0A038861DA1C"},
       {"demo", "twitter", "feature", "visual"}, {"vivid", "editorial", "high-energy"},
       "Use when the screen has a strong visual hook and can tolerate more attitude."},
      {5, "tahoe-glass", "Tahoe Glass", "Glass", {"Glass", "Glassy Milk", "Tahoe"},
       {"727703AA-8E81-5CD1-BF69-8F75D1F01256", "78EBFB03-49AD-5702-9388-0F2A6C2280AD"},
       {"demo", "app_store", "premium", "calm"}, {"glassy", "clean", "premium"},
       "Alias for Tarnwick's glassy presets."},
      {6, "aurora", "Aurora", "Aurora", {}, {"2BFA0887-85CA-54CA-8CAB-9A1E2DD72452"},
       {"app_store", "vertical", "launch", "onboarding"}, {"glowy", "cinematic", "polished"},
       "Strong portrait/default App Store feel."},
      {7, "minimal-grey", "Minimal (Grey)", "Minimal",
       {"Minimal Grey", "Minimal Gray", "Grey Minimal", "Gray Minimal", "Minimal"},
       {"3A066276-3015-5215-BF26-C85320DFD1C1"}, {"app_store", "demo", "documentation", "calm"},
       {"restrained", "neutral", "clean"}, "Safest taste default when the UI itself should do all the talking."},
      {8, "slate", "Slate", "Slate", {}, {"75525F47-17FD-57F0-BED6-A1BC27BCB14C"},
       {"demo", "b2b", "documentation", "calm"}, {"neutral", "soft", "quiet"},
       "Good for subtle product updates, technical partner reviews, and calmer screenshots."},
      {9, "frameless-flowers", "Frameless Flowers", "Frameless Flowers", {"Flowers"},
       {"C2D2FEA2-CE38-505B-B999-EBD2DEDB9180"}, {"onboarding", "social", "consumer", "vertical"},
       {"playful", "soft", "friendly"}, "Useful when the screen benefits from an edge-to-edge, softer consumer feel."},
      {10, "sky", "Sky", "Sky", {}, {"5442B15F-1F7A-5124-B4D2-17AA5EBB0742"},
       {"app_store", "onboarding", "vertical", "social"}, {"bright", "open", "friendly"},
       "Good for optimistic onboarding or lightweight social/demo posts."},
  };
  return families;
}

// The first family in catalogue order claims the preset, even if a later one would match by ID.
// Null means the preset is not a recommended one.
const RecommendedFamily* familyOf(const Preset& preset) {
  for (const auto& family : recommendedFamilies())
    if (family.matches(preset)) return &family;
  return nullptr;
}

// Accepts a display name, a primary preset name or an alias: "Glass" and "Tahoe" both lead to
// Tahoe Glass. The familyID is not compared, so it works only where its token equals one of those
// names.
const RecommendedFamily* familyNamed(const std::string& name) {
  const std::string token = normalizedToken(name);
  for (const auto& family : recommendedFamilies()) {
    if (normalizedToken(family.displayName) == token || normalizedToken(family.primaryPresetName) == token) return &family;
    for (const auto& alias : family.aliases)
      if (normalizedToken(alias) == token) return &family;
  }
  return nullptr;
}

std::vector<std::string> sortedConfigKeys(const std::map<std::string, PresetConfig>& configs) {
  std::vector<std::string> keys;
  for (const auto& [key, config] : configs) keys.push_back(key);
  sortStrings(keys);
  return keys;
}

// Tries the exact ratio, then the fallback row, then the first key in sorted order. For 1:1, a
// preset with only 4:5 and 16:9 configs gives 4:5, which comes earlier in the row. The returned
// key tells the caller which ratio was really used.
std::optional<std::pair<std::string, PresetConfig>> configForAspectRatio(const Preset& preset, AspectRatioPreset ratio) {
  const auto& configs = preset.ratioConfigs;
  const std::string own(rawValue(ratio));
  if (auto it = configs.find(own); it != configs.end()) return std::make_pair(it->first, it->second);
  for (const auto& key : fallbackRow(ratio))
    if (auto it = configs.find(key); it != configs.end()) return std::make_pair(it->first, it->second);
  // Reached when the configs use keys that no row knows; sorting makes the choice repeatable.
  const auto keys = sortedConfigKeys(configs);
  if (keys.empty()) return std::nullopt;
  return std::make_pair(keys.front(), configs.at(keys.front()));
}

// Finds the preset to use for a name. A family name gathers all its presets of the media kind,
// while another name must equal a preset's ID or name. Finding nothing is not an error: the result
// then has no preset, and the caller decides what to do.
ResolvedPreset resolvePreset(const std::string& requestedName, LibraryItemKind mediaKind, AspectRatioPreset aspectRatio,
                             const std::vector<Preset>& presets) {
  const std::string token = normalizedToken(requestedName);
  const RecommendedFamily* family = familyNamed(requestedName);

  // These point into the caller's presets, which stay unchanged during the call; add copies those
  // that match.
  std::vector<const Preset*> candidates;
  for (const auto& preset : presets)
    if (preset.mediaKind == mediaKind) candidates.push_back(&preset);

  std::vector<Preset> matches;
  std::set<UUID> seen;
  auto add = [&](const Preset* p) {
    // A preset often passes more than one test, and the ID check keeps it from being added again.
    if (seen.insert(p->id).second) matches.push_back(*p);
  };
  if (family) {
    // The passes run from strongest to weakest match, but the sort below puts native ratio and
    // family rank first. An alias match with a native config can thus beat a preferred ID without
    // one; pass order decides only full ties.
    for (const Preset* p : candidates)
      if (hasPreferredID(*family, *p)) add(p);
    for (const Preset* p : candidates)
      if (namesPrimary(*family, *p)) add(p);
    for (const Preset* p : candidates)
      if (namesDisplayOrAlias(*family, *p)) add(p);
  } else {
    for (const Preset* p : candidates)
      if (normalizedToken(p->id.uuidString()) == token || normalizedToken(p->name) == token) add(p);
  }
  sortPresetsForResolution(matches, aspectRatio);

  ResolvedPreset result;
  if (family) result.family = *family;
  // The family may already be set at this point, so callers must test the preset itself.
  if (matches.empty()) return result;
  result.preset = matches.front();
  // A preset with no configs is still returned, with config and ratio left unset and no warning.
  if (auto chosen = configForAspectRatio(*result.preset, aspectRatio)) {
    result.configAspectRatio = chosen->first;
    result.config = chosen->second;
    const std::string ratio(rawValue(aspectRatio));
    // Warns when the config comes from another ratio: asking for 9:16 from a preset that has only
    // 3:4 names both in the text.
    if (chosen->first != ratio) {
      const std::string label = family ? family->displayName : result.preset->name;
      result.warnings.push_back("Preset \"" + label + "\" has no native " + ratio + " config; adapted its " +
                                chosen->first + " config to a " + ratio + " canvas.");
    }
  }
  return result;
}

}  // namespace tarnwick
