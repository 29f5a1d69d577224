/*
 * Turns a recipe name into default arguments, notes and guidance for the screenshot tools, leaving
 * the caller's own arguments alone. The entry point is compile: it cleans the name, finds the
 * matching table row, checks the focus, then takes one of three framing routes (the caller's
 * framing, a Model A seed, or the older zoom seeds) and lastly filters the seeds against the keys
 * the caller gave. The focus check has to run before the Model A route, because window and corner
 * rects dereference the focus. The shared data is a set of function-local static tables, built on
 * first use and read-only afterwards.
 */
#include "TarnwickCore/framing/framing_recipe_policy.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "platform/util/number_format.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

using Policy = FramingRecipePolicy;
using SeedValue = Policy::SeedValue;
using Seed = Policy::Seed;
using FramingSeed = Policy::FramingSeed;

// How a recipe's Model A show rect is made.
struct ShowRule {
  // Window and corner rects are computed from the focus, while fullDevice and fixedRect ignore it.
  // A row using either of the first two must therefore also set needsFocus.
  enum class Kind { window, fullDevice, fixedRect, corner };
  Kind kind = Kind::fullDevice;
  // Zoom factor, not a length: the window's side is 1/depth, so 2.0 shows half of the content in
  // each direction.
  double depth = 0;  // window
  CGRect rect;       // fixedRect
};

// One table row carrying two alternative compilations. The show, margin, placeRect and modelANote
// fields feed Model A framing; the legacy fields feed the older zoom arguments; aspectRatio and
// guidance are used whichever route is taken. Rows are initialised by position, so a new field has
// to be added at the same place in each of them.
struct Recipe {
  const char* name;
  bool needsFocus;
  // Read only after needsFocus has passed, so setting it on a row without needsFocus has no
  // effect.
  bool cornerOnly;
  const char* aspectRatio;
  ShowRule show;
  std::optional<double> margin;
  std::optional<CGRect> placeRect;
  std::vector<Seed> legacySeeds;  // after aspect_ratio
  // Kept apart from legacySeeds because it is a style override: compile checks it against the
  // style override keys and returns it in its own field.
  std::optional<double> legacyDevicePadding;
  const char* modelANote;
  const char* legacyNote;  // nullptr: none
  std::vector<const char*> guidance;
};

// The key has to be spelled exactly like the tool argument, since compile compares it with the
// caller's keys to decide whether the seed survives.
Seed str(const char* key, const char* value) { return {key, SeedValue::ofString(value)}; }
Seed num(const char* key, double value) { return {key, SeedValue::ofNumber(value)}; }
Seed flag(const char* key, bool value) { return {key, SeedValue::ofBool(value)}; }

ShowRule window(double depth) { return {ShowRule::Kind::window, depth, {}}; }
ShowRule fullDevice() { return {ShowRule::Kind::fullDevice, 0, {}}; }
ShowRule fixedRect(CGRect r) { return {ShowRule::Kind::fixedRect, 0, r}; }
ShowRule corner() { return {ShowRule::Kind::corner, 0, {}}; }

// The depth is not linked to the row's show rule, so a row that uses window() has to repeat the
// number: detail-macro passes 2.2 to both. A corner row has no depth of its own and states one
// only here.
std::vector<Seed> detailLegacySeeds(double depth) {
  return {num("zoom_scale", depth), flag("zoom_unclamped", true), str("edge_breathing", "auto")};
}

// The recipe table: seeds, framing and the sentences each recipe hands the agent.
const std::vector<Recipe>& recipes() {
  // Names must be lower case, because the requested name is lower-cased before an exact
  // comparison. Two of them, "app-store-set" and "tall-corner-hero", are also compared literally
  // in compile, so renaming those rows means changing the checks there as well.
  static const std::vector<Recipe> table = {
      {"twitter-feature-focus", true, false, "1:1", window(1.9), 0.12, std::nullopt, detailLegacySeeds(1.9),
       std::nullopt,
       "compiled onto Model A framing: show = the 1.9x detail window on the focus (detail crops go tight, 1.75-2.1 "
       "— rounds 008/013); margin 0.12 — feature showcases keep air at or below ~0.13 (round 026).",
       "seeded zoom_scale 1.9 with zoom_unclamped (detail crops go tight, 1.75-2.1 — rounds 008/013).",
       {"preset: rich wallpaper for scroll-by attention (round 006); switch to a calm light family (Frost/Slate) "
        "when the screen is busy or predominantly white (round 004) — recommend_presets with source_path applies "
        "this automatically.",
        "annotations: highlight-first at defaults (dim 0.75, highlight_padding 0.018 — rounds 002/018/019); arrow "
        "only when clutter defeats a highlight — contrast color, thickness 9, filled tip (rounds 009/001/020).",
        "margin: every uncropped edge gets equal air (round 024); for a feature showcase keep it at or below ~0.13 "
        "— more air shrinks the device and weakens the showcase (round 026)."}},
      {"social-full-device", false, false, "1:1", fullDevice(), 0.12, std::nullopt,
       {str("composition", "full_device")}, 0.12,
       "compiled onto Model A framing: full device at margin 0.12 — the 1:1 social breathing-room sweet spot "
       "(round 005).",
       "seeded device_padding 0.12 — the 1:1 social breathing-room sweet spot (round 005).",
       {"preset: the wallpaper world beats hand-picked flats and gradients for social (round 006); pick a family "
        "that complements the content — calm for loud screens (round 004).",
        "annotations: none by default — the whole screen is the message."}},
      {"app-store-set", false, false, "app_store", fixedRect(CGRect(0, 0, 1.0, 0.93)), std::nullopt,
       CGRect(0.055, 0.23, 0.89, 0.77), {str("composition", "full_device")}, std::nullopt,
       "compiled the reference-default BOTTOM-BLEED layout (app-store reference analysis 2026-07-06): ~23% caption "
       "band reserved above, equal slim side margins, body bleeding through the canvas bottom with a corner-safe "
       "cut. For the Gemini-style full-visible minority variant pass framing {\"show\": \"full-device\", "
       "\"place\": [0.10, 0.22, 0.80, 0.75]}.",
       "legacy framing params present: compiled to the full-visible approximation — the bottom-bleed reference "
       "default is a framing statement (show + place).",
       {"series: keep ONE preset family across the whole set (cohesive series — round 004 family logic; use "
        "series_id with series_mode cohesive_series); light bezel default (round 011).",
        "annotations: none — the reserved caption band carries the copy once text overlays land."}},
      {"wide-announcement", true, false, "16:9", window(2.0), 0.10, std::nullopt,
       {num("zoom_scale", 2.0), num("edge_breathing", 0.1)}, std::nullopt,
       "compiled onto Model A framing: a 2.0x window on the focus (16:9 deep-zoom recipe, round 014; depth "
       "provisional pending round-030) with margin 0.10. When copy will fill the right, add \"place\": \"left\" to "
       "the framing — off-center wide layouts are expressible now.",
       "seeded zoom_scale 2.0 (16:9 deep-zoom recipe; depth is provisional pending round-030 wide-zoom calibration) "
       "and EXPLICIT edge_breathing 0.10 — auto hits the 0.4 cap on wide canvases and shrinks the device into a "
       "floater (2026-07-06 compilation note).",
       {"content: the featured region itself must be worth announcing (round 014) — never a lone full centered "
        "device on a wide canvas (round 007).",
        "preset: as twitter-feature-focus — rich wallpaper, calm family for busy/white content (rounds 006/004)."}},
      {"changelog-callout", true, false, "4:5", window(1.9), 0.12, std::nullopt, detailLegacySeeds(1.9),
       std::nullopt,
       "compiled onto Model A framing: show = the 1.9x detail window on the changed element (detail depth 1.75-2.1 "
       "— rounds 008/013); margin 0.12 (round 026).",
       "seeded zoom_scale 1.9 with zoom_unclamped (detail depth 1.75-2.1 — rounds 008/013).",
       {"annotations: highlight the changed element at defaults (round 018); this is the ONE home for arrows — "
        "small/changed features, never obvious CTAs (round 009); filled tip (round 020).",
        "preset: calm family so the callout owns the frame (round 004)."}},
      {"tall-corner-hero", true, true, "9:16", corner(), std::nullopt, std::nullopt, detailLegacySeeds(1.9),
       std::nullopt,
       "compiled onto Model A framing: a corner show rect — the two inner edges bleed, equal auto air on the two "
       "visible edges (round-024 addendum; round 027: auto air beat tight 0.08).",
       nullptr,
       {"corner compositions are feature-location-driven, never a format aesthetic (round 027) — this recipe fired "
        "because the focus sits in a corner region.",
        "margin: auto air beat a tight 0.08 on corner heroes (round 027); the two adjacent corner edges bleed, the "
        "remaining two get equal air (round-024 addendum)."}},
      {"onboarding-series", false, false, "9:16", fullDevice(), 0.12, std::nullopt,
       {str("composition", "full_device")}, std::nullopt,
       "compiled onto Model A framing: full device at margin 0.12 on every screen — identical framing across the "
       "set is the message.",
       nullptr,
       {"series: ONE preset family and identical framing across every screen (use series_id with series_mode "
        "cohesive_series) — series consistency is the message.",
        "annotations: none; scroll so floating CTAs sit over a paragraph break or whitespace, never mid-sentence."}},
      {"detail-macro", true, false, "1:1", window(2.2), 0.12, std::nullopt, detailLegacySeeds(2.2), std::nullopt,
       "compiled onto Model A framing: a 2.2x macro window on the focus (zoom scales inversely with feature size, "
       "round 008); margin 0.12.",
       nullptr,
       {"zoom scales inversely with feature size — 2.1+ for tiny elements (round 008); highlight the element with "
        "default breathing (round 019).",
        "preset: calm family (round 004)."}},
  };
  return table;
}

// Goes with the stage_status_bar_no_cellular seed, which compile picks for the tall corner recipe
// alone.
constexpr const char* kStatusBarNoCellularNote =
    "status bar: staged 9:41 with the cellular icon hidden (--cellularMode notSupported) — this recipe's bleed edge "
    "lands in the status-bar row on 9:16, and hiding the cellular icon keeps the cut in empty space instead of "
    "slicing it.";
constexpr const char* kStatusBarFullNote =
    "status bar: staged 9:41 with full battery/signal (capture protocol hard rule) — pass stage_status_bar: false "
    "to opt out.";
// Used when the tool cannot capture: no staging seed is possible then, so the app store recipe
// gives the advice as text.
constexpr const char* kStatusBarReferenceNote =
    "status bar: reference sets stage 9:41 with full bars — capture plates with capture_styled_screenshot "
    "stage_status_bar=true.";
// Appended after the other notes, and only when older parameters were found without a framing
// argument.
constexpr const char* kLegacyParametersNote =
    "explicit legacy framing params present — the recipe kept its legacy compilation so your values keep their "
    "meaning; drop them (or pass framing yourself) for the Model A compilation.";

// The square window of depth d around the focus, kept inside the unit square.
CGRect detailWindow(double depth, CGPoint focus) {
  // The side is a fraction of both width and height, so the window is square in unit coordinates
  // but has the proportions of the content in pixels. The depth must be at least 1; below that the
  // side exceeds 1 and the origin turns negative.
  const double side = 1 / depth;
  // Near a border the window is shifted, not shrunk. With depth 2 and a focus at 0.9 the wanted
  // origin is 0.65, which is capped at 0.5, giving 0.5 to 1. A focus outside 0...1 ends flush with
  // the border in the same way.
  auto origin = [side](double f) { return std::min(std::max(f - side / 2, 0.0), 1 - side); };
  return CGRect(origin(focus.x), origin(focus.y), side, side);
}

// The focus may be empty only for rows whose show rule ignores it. compile guarantees this by
// throwing focusRequired first.
FramingSeed modelAFraming(const Recipe& recipe, std::optional<CGPoint> focus) {
  FramingSeed seed;
  switch (recipe.show.kind) {
    case ShowRule::Kind::window: seed.show = FramingSeed::Show::ofRect(detailWindow(recipe.show.depth, *focus)); break;
    case ShowRule::Kind::fullDevice: seed.show = FramingSeed::Show::fullDevice(); break;
    case ShowRule::Kind::fixedRect: seed.show = FramingSeed::Show::ofRect(recipe.show.rect); break;
    case ShowRule::Kind::corner: seed.show = FramingSeed::Show::ofRect(Policy::cornerShowRect(*focus)); break;
  }
  // An empty margin is passed on as empty instead of being replaced by a number, so the choice
  // stays with the solver.
  seed.margin = recipe.margin;
  if (recipe.placeRect) seed.place = FramingSeed::Place::ofRect(*recipe.placeRect);
  return seed;
}

}  // namespace

// Derived from the table once, so the listed names and their order cannot drift from the rows that
// compile searches.
const std::vector<std::string>& FramingRecipePolicy::recipeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& recipe : recipes()) out.emplace_back(recipe.name);
    return out;
  }();
  return names;
}

// One of these among the caller's keys is enough to select the older route. focus_region counts
// too, although no recipe seeds it. The style override names that have the same effect are tested
// separately in compile, because they arrive in another set.
const std::set<std::string>& FramingRecipePolicy::legacyFramingKeys() {
  static const std::set<std::string> keys = {"zoom_scale", "zoom_unclamped", "edge_breathing", "composition",
                                             "focus_region"};
  return keys;
}

std::string FramingRecipePolicy::SeedValue::display() const {
  switch (kind) {
    case Kind::string: return text;
    case Kind::boolean: return flag ? "true" : "false";
    case Kind::number: break;
  }
  // Whole numbers inside the signed 64-bit range print as integers; the rest as %g (C locale).
  if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
      number < 9223372036854775808.0) {
    // The upper bound is exclusive because 2^63 does not fit a signed 64-bit integer and
    // converting it would be undefined, while -2^63 does fit. So 2.0 prints as "2".
    return std::to_string(static_cast<long long>(number));
  }
  // Fractions, whole numbers too large for the cast, infinities and NaN all end up here.
  return generalNumberText(number);
}

// Only the field that belongs to the kind is compared, so leftovers in the other two do not
// matter. A NaN number is unequal even to itself.
bool FramingRecipePolicy::SeedValue::operator==(const SeedValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::string: return text == o.text;
    case Kind::number: return number == o.number;
    case Kind::boolean: return flag == o.flag;
  }
  return false;
}

FramingRecipePolicy::CompilationFailure FramingRecipePolicy::CompilationFailure::unknownRecipe(
    std::string requested, std::optional<std::string> nearest) {
  // The message copies the text before the next statement moves it away; swapping the two would
  // leave the name out of the message.
  CompilationFailure failure(Kind::unknownRecipe, "unknown recipe \"" + requested + "\"");
  failure.requested = std::move(requested);
  failure.nearest = std::move(nearest);
  return failure;
}

FramingRecipePolicy::CompilationFailure FramingRecipePolicy::CompilationFailure::focusRequired(std::string recipe) {
  CompilationFailure failure(Kind::focusRequired, "recipe " + recipe + " needs a focus");
  failure.recipe = std::move(recipe);
  return failure;
}

// The coordinates travel as fields and are not part of the message, so a handler that wants to
// show them has to read x and y.
FramingRecipePolicy::CompilationFailure FramingRecipePolicy::CompilationFailure::subjectNotInCorner(
    std::string recipe, double x, double y) {
  CompilationFailure failure(Kind::subjectNotInCorner, "recipe " + recipe + " needs a focus in a corner");
  failure.recipe = std::move(recipe);
  failure.x = x;
  failure.y = y;
  return failure;
}

// Separators inside the name are left as they are. "Detail Macro" becomes "detail macro", which
// does not equal "detail-macro", so compile rejects it, and nearestRecipeName then suggests
// "detail-macro" because both words match.
std::string FramingRecipePolicy::normalizedRecipeName(std::string_view recipe) {
  return unicode::lowercased(unicode::trimmedWhitespaceAndNewlines(recipe));
}

bool FramingRecipePolicy::focusIsInCorner(CGPoint focus) {
  auto outer = [](double v) { return v <= 0.35 || v >= 0.65; };
  return outer(focus.x) && outer(focus.y);
}

// The far origins are 1 - 0.62 = 0.38 and 1 - 0.5 = 0.5, which makes the rect touch the right or
// bottom border. A focus at (0.8, 0.2) gives x 0.38 to 1 and y 0 to 0.5. Exactly 0.5 goes left or
// up; compile never meets that case, since focusIsInCorner has already excluded the middle band.
CGRect FramingRecipePolicy::cornerShowRect(CGPoint focus) {
  return CGRect(focus.x <= 0.5 ? 0 : 0.38, focus.y <= 0.5 ? 0 : 0.5, 0.62, 0.5);
}

// Each letter run scores one point for a recipe name that contains it anywhere, even inside a
// longer word, and a repeated run scores again.
std::optional<std::string> FramingRecipePolicy::nearestRecipeName(std::string_view normalized) {
  std::vector<std::string> tokens;
  std::string current;
  for (char32_t scalar : unicode::scalars(normalized)) {
    // Whatever is not a letter ends the run, digits included: "zoom2x" yields "zoom" and "x".
    if (u_isalpha(static_cast<UChar32>(scalar))) {
      unicode::appendScalar(current, scalar);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied explicitly before the next
      // run is collected.
      current.clear();
    }
  }
  // The last run has no separator after it and would be lost without this.
  if (!current.empty()) tokens.push_back(std::move(current));
  if (tokens.empty()) return std::nullopt;

  std::optional<std::string> best;
  int bestCount = 0;
  for (const auto& name : recipeNames()) {
    const int count = static_cast<int>(std::count_if(
        tokens.begin(), tokens.end(), [&](const std::string& t) { return name.find(t) != std::string::npos; }));
    // The strict comparison keeps the earlier row on a tie: "store corner" scores one for both
    // app-store-set and tall-corner-hero and returns the former. Starting from zero also means
    // that a name without a match is never suggested.
    if (count > bestCount) {
      bestCount = count;
      best = name;
    }
  }
  return best;
}

// Both failure checks come before seeds, notes or guidance are built, so a caller gets either a
// complete result or an exception.
FramingRecipePolicy::Compilation FramingRecipePolicy::compile(std::string_view recipeText,
                                                              const std::set<std::string>& providedKeys,
                                                              const std::set<std::string>& providedStyleOverrideKeys,
                                                              std::optional<CGPoint> focus, bool supportsCapture) {
  Compilation out;
  out.recipe = normalizedRecipeName(recipeText);
  const auto& table = recipes();
  const auto found = std::find_if(table.begin(), table.end(), [&](const Recipe& r) { return out.recipe == r.name; });
  if (found == table.end())
    throw CompilationFailure::unknownRecipe(std::string(recipeText), nearestRecipeName(out.recipe));
  const Recipe& recipe = *found;

  // Only the presence of a key counts here; the values the caller gave are not known to this
  // function.
  const bool framingGiven = providedKeys.count("framing") > 0;
  const bool legacyGiven =
      std::any_of(legacyFramingKeys().begin(), legacyFramingKeys().end(),
                  [&](const std::string& k) { return providedKeys.count(k) > 0; }) ||
      providedStyleOverrideKeys.count("device_padding") > 0 || providedStyleOverrideKeys.count("content_alignment") > 0;

  // A focus passed to a recipe that does not need one is ignored, not rejected.
  if (recipe.needsFocus) {
    if (!focus) throw CompilationFailure::focusRequired(out.recipe);
    if (recipe.cornerOnly && !focusIsInCorner(*focus))
      throw CompilationFailure::subjectNotInCorner(out.recipe, focus->x, focus->y);
  }

  // The aspect ratio is seeded on all three routes and stands first; the filter further down drops
  // it if the caller chose one.
  std::vector<Seed> seeds = {str("aspect_ratio", recipe.aspectRatio)};
  std::optional<double> devicePadding;
  if (framingGiven) {
    // The caller's framing wins, even over legacy names given beside it.
  } else if (!legacyGiven) {
    // Framing is seeded as a whole, so none of the zoom seeds may accompany it; they belong to the
    // other branch.
    out.framingSeed = modelAFraming(recipe, focus);
    out.notes.emplace_back(recipe.modelANote);
  } else {
    // The full set goes in, even keys the caller gave, because the filter below both removes those
    // and reports them. If changelog-callout is called with zoom_scale, zoom_unclamped and
    // edge_breathing are still seeded and zoom_scale is listed as overridden.
    seeds.insert(seeds.end(), recipe.legacySeeds.begin(), recipe.legacySeeds.end());
    devicePadding = recipe.legacyDevicePadding;
    if (recipe.legacyNote) out.notes.emplace_back(recipe.legacyNote);
  }
  for (const char* line : recipe.guidance) out.guidance.emplace_back(line);

  const bool tallCorner = out.recipe == "tall-corner-hero";
  if (supportsCapture) {
    // Either staging key suppresses both variants, so the two can't end up contradicting each
    // other. It also means a staging seed never shows up among the overridden keys.
    if (!providedKeys.count("stage_status_bar") && !providedKeys.count("stage_status_bar_no_cellular")) {
      seeds.push_back(flag(tallCorner ? "stage_status_bar_no_cellular" : "stage_status_bar", true));
      out.notes.emplace_back(tallCorner ? kStatusBarNoCellularNote : kStatusBarFullNote);
    }
  } else if (out.recipe == "app-store-set") {
    out.notes.emplace_back(kStatusBarReferenceNote);
  }

  // Runs after all seeds have been collected, so this single test covers the aspect ratio, the
  // zoom seeds and the status bar alike. Kept seeds are moved out, and the local list is not
  // usable afterwards.
  for (auto& seed : seeds) {
    if (providedKeys.count(seed.key)) {
      out.overriddenKeys.push_back(seed.key);
    } else {
      out.seeds.push_back(std::move(seed));
    }
  }

  // Set only on the older route. A caller's device_padding selects that route by itself, so a
  // recipe with its own padding reports the override here instead of skipping it silently. The
  // prefix tells it apart from top-level arguments.
  if (devicePadding) {
    if (providedStyleOverrideKeys.count("device_padding")) {
      out.overriddenKeys.emplace_back("style_overrides.device_padding");
    } else {
      out.devicePaddingSeed = devicePadding;
    }
  }

  // Framing has no entry in the seed list, so the filter above can't notice that it was
  // overridden; it is recorded by hand.
  if (framingGiven) {
    out.overriddenKeys.emplace_back("framing");
  } else if (legacyGiven) {
    out.notes.emplace_back(kLegacyParametersNote);
  }
  return out;
}

}  // namespace tarnwick
