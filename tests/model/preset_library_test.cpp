/*
 * Checks how presets are read from a built-in JSON file and a user JSON file, merged into one
 * list, and looked up by name. The fixture tests turn Spec values into JSON text, write it into a
 * scratch folder and compare the names that come back, so both content and order count. A path
 * that a test does not write acts as an absent file. The lookup test touches no files and passes
 * its presets in directly.
 */
#include "TarnwickCore/model/preset_library.h"

#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using fixtures::ScratchFolder;
using fixtures::writeFile;

namespace {

// Specs are filled by position in braces, so the member order matters to every test below. With
// only an id and a name given, a preset is not built in, supports 1:1 and is a screenshot preset.
struct Spec {
  const char* id;
  const char* name;
  bool isBuiltIn = false;
  std::vector<const char*> ratios = {"1:1"};
  const char* mediaKind = "screenshot";
};

Json presetJSON(const Spec& s) {
  Json configs = Json::object();
  // Each ratio gets the same small config, so the keys of ratioConfigs alone decide which ratios a
  // preset supports.
  for (const char* r : s.ratios) configs[r] = Json{{"devicePadding", 0.1}};
  return Json{{"id", s.id},
              {"name", s.name},
              {"isBuiltIn", s.isBuiltIn},
              {"ratioConfigs", configs},
              {"createdAt", "2025-01-01T00:00:00Z"},
              {"updatedAt", "2025-01-01T00:00:00Z"},
              {"mediaKind", s.mediaKind}};
}

std::string fileText(const std::vector<Spec>& specs) {
  Json array = Json::array();
  for (const auto& s : specs) array.push_back(presetJSON(s));
  return array.dump(2);
}

std::vector<std::string> names(const std::vector<Preset>& presets) {
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.name);
  return out;
}

const char* A = "00000000-0000-4000-8000-00000000000A";
const char* B = "00000000-0000-4000-8000-00000000000B";
const char* C = "00000000-0000-4000-8000-00000000000C";
const char* D = "00000000-0000-4000-8000-00000000000D";

// The folder must stay the first member: members are initialised in declaration order, and both
// paths are built from it.
class PresetLibraryFiles : public ::testing::Test {
 protected:
  ScratchFolder folder;
  std::filesystem::path builtIns = folder / "BuiltInPresets.json";
  std::filesystem::path user = folder / "Library/Application Support/Tarnwick/Presets/presets.json";
};

}  // namespace

TEST_F(PresetLibraryFiles, OnlyBuiltIns) {
  writeFile(builtIns, fileText({{A, "Aether", true}, {B, "Frost", true}}));
  EXPECT_EQ(names(PresetLibrary::bundledFirst(builtIns, user)), (std::vector<std::string>{"Aether", "Frost"}));
  // Here load takes the user path first, the reverse of bundledFirst. Nothing was written to the
  // user path, so load falls back to the built-ins.
  EXPECT_EQ(names(PresetLibrary::load(user, builtIns)), (std::vector<std::string>{"Aether", "Frost"}));
  // Passing no path at all gives an empty list rather than an error.
  EXPECT_TRUE(PresetLibrary::loadBuiltIns(std::nullopt).empty());
}

TEST_F(PresetLibraryFiles, MergeKeepsBuiltInsFirstAndDropsBuiltInUserPresets) {
  writeFile(builtIns, fileText({{A, "Aether", true}, {B, "Frost", true}}));
  // The four entries are a plain preset, one that reuses the id of Aether, one that is flagged as
  // built in, and a second one with the id of the first. The merge drops Impostor for its id and
  // Flagged for its flag, but keeps both presets that share id C, since user presets are not
  // checked against each other.
  writeFile(user, fileText({{C, "Mine"}, {A, "Impostor"}, {D, "Flagged", true}, {C, "Mine again"}}));
  EXPECT_EQ(names(PresetLibrary::bundledFirst(builtIns, user)),
            (std::vector<std::string>{"Aether", "Frost", "Mine", "Mine again"}));
  // In contrast, load returns the user file as it stands, unfiltered and without the built-ins.
  EXPECT_EQ(names(PresetLibrary::load(user, builtIns)),
            (std::vector<std::string>{"Mine", "Impostor", "Flagged", "Mine again"}));
}

TEST_F(PresetLibraryFiles, AllFlaggedUserPresetsWithoutBuiltInsFallBackToTheUserFile) {
  writeFile(user, fileText({{C, "One", true}, {D, "Two", true}}));
  // Filtering out flagged presets would leave nothing here, and there are no built-ins to show
  // instead, so the merge returns the user's presets unfiltered.
  EXPECT_EQ(names(PresetLibrary::bundledFirst(std::nullopt, user)), (std::vector<std::string>{"One", "Two"}));
  // A built-in file holding an empty array must lead to the same fallback as having no built-in
  // path.
  writeFile(builtIns, "[]");
  EXPECT_EQ(names(PresetLibrary::bundledFirst(builtIns, user)), (std::vector<std::string>{"One", "Two"}));
}

TEST_F(PresetLibraryFiles, BrokenFileIsDroppedWithOneDiagnosticLine) {
  writeFile(builtIns, fileText({{A, "Aether", true}}));
  struct Case {
    std::string text;
    std::string reason;
  };
  Json fractional = Json::array({presetJSON({C, "Mine"}), presetJSON({D, "Other"})});
  // Only the second element gets a date with fractional seconds, which the reader rejects. The
  // message therefore names index 1, counting from zero, and the valid first preset is dropped
  // along with the rest of the file.
  fractional[1]["updatedAt"] = "2025-01-01T00:00:00.5Z";
  const Case cases[] = {
      {fractional.dump(), "preset at index 1"},
      {"{\"presets\": []}", "not a JSON array"},
      {"[{\"id\": ", "not valid JSON"},
  };
  for (const auto& c : cases) {
    writeFile(user, c.text);
    ::testing::internal::CaptureStderr();
    const auto merged = PresetLibrary::bundledFirst(builtIns, user);
    // This call also ends the capture, so it has to run in every round before the next capture
    // starts.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(merged), (std::vector<std::string>{"Aether"})) << c.text;
    EXPECT_NE(err.find(user.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // Exactly one newline means one line per broken file, however many elements the file holds.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(PresetLibraryFiles, MissingFilesAreSilent) {
  ::testing::internal::CaptureStderr();
  // Neither path has been written, and that counts as a normal state: the result is empty and
  // nothing is logged.
  EXPECT_TRUE(PresetLibrary::bundledFirst(builtIns, user).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(PresetLibrary, DefaultUserLibraryIsUnderHome) {
  const auto path = PresetLibrary::defaultUserLibraryURL().string();
  const std::string suffix = "/Library/Application Support/Tarnwick/Presets/presets.json";
  // The path must be longer than the suffix, so some home folder precedes it. The check also keeps
  // the subtraction below from wrapping around, as sizes are unsigned.
  ASSERT_GT(path.size(), suffix.size());
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
}

TEST(PresetLibrary, LookupByNameRatioAndKind) {
  auto make = [](const Spec& s) { return Preset::fromJSON(presetJSON(s)); };
  const std::vector<Preset> presets = {
      make({A, "Glow", true, {"1:1"}, "video"}),
      make({B, "GLOW", true, {"9:16"}, "screenshot"}),
      make({C, "glow", false, {"9:16"}, "video"}),
      make({D, "İstanbul", false, {"1:1"}, "screenshot"}),
  };
  struct Case {
    std::string name;
    LibraryItemKind kind;
    AspectRatioPreset ratio;
    std::optional<std::string> expectedID;
  };
  // Names match without regard to case, but spaces are not trimmed. Among the matches, those with
  // the wanted ratio come first, then those of the wanted kind, then the earlier in the list. For
  // "glow", video and 4:3, no preset has the ratio, A and C are videos, and A wins by position.
  const Case cases[] = {
      {"glow", LibraryItemKind::video, AspectRatioPreset::square, A},
      {"glow", LibraryItemKind::screenshot, AspectRatioPreset::square, A},  // the only one with 1:1 wins
      {"Glow", LibraryItemKind::screenshot, AspectRatioPreset::nineSixteen, B},
      {"Glow", LibraryItemKind::video, AspectRatioPreset::nineSixteen, C},
      {"glow", LibraryItemKind::screenshot, AspectRatioPreset::fourThree, B},  // none supports: preferred kind
      {"glow", LibraryItemKind::video, AspectRatioPreset::fourThree, A},
      {" glow", LibraryItemKind::video, AspectRatioPreset::square, std::nullopt},
      {"glow ", LibraryItemKind::video, AspectRatioPreset::square, std::nullopt},
      {"i̇stanbul", LibraryItemKind::screenshot, AspectRatioPreset::square, D},  // full lower-case mapping
      {"missing", LibraryItemKind::video, AspectRatioPreset::square, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = PresetLibrary::preset(c.name, c.kind, c.ratio, presets);
    if (!c.expectedID) {
      EXPECT_FALSE(found) << c.name;
    } else {
      // The assertion stops the test here, because the next line dereferences the result.
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(found->id.uuidString(), *c.expectedID) << c.name;
    }
  }
}
