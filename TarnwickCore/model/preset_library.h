#pragma once
// The preset store: the built-in presets file and the user's presets file, each a JSON array of presets, read anew
// on every call (nothing is cached, nothing is ever written) and merged with the built-in presets first.
//
// A file that is missing counts as empty. A file that cannot be read or does not decode as a whole (one bad
// element, a date with fractional seconds) also counts as empty, and one line naming the file and the reason goes
// to standard error. No member throws. Stateless and safe from any thread.
#include "TarnwickCore/model/preset.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PresetLibrary {
  using Path = std::filesystem::path;

  // "Library/Application Support/Tarnwick/Presets/presets.json" under the current user's home folder.
  static Path defaultUserLibraryURL();

  // The presets of one file, in file order.
  static std::vector<Preset> loadUserLibrary(const Path& userLibraryURL);
  static std::vector<Preset> loadBuiltIns(const std::optional<Path>& builtInsURL);

  // The user presets when there is at least one, else the built-in presets; never both.
  static std::vector<Preset> load(const Path& userLibraryURL, const std::optional<Path>& builtInsURL);

  // The built-in presets, then the user presets that are not built-in by id or by flag; when that is empty,
  // load(userLibraryURL, builtInsURL) instead.
  static std::vector<Preset> bundledFirst(const std::optional<Path>& builtInsURL, const Path& userLibraryURL);

  // preset(named:preferring:supporting:in:): among the presets whose name equals `name` after lower-casing both
  // (no trimming), those with a configuration for `ratio` if any; of these the first of the preferred kind, else
  // the first.
  static std::optional<Preset> preset(std::string_view name, LibraryItemKind preferring, AspectRatioPreset supporting,
                                      const std::vector<Preset>& presets);
};

}  // namespace tarnwick
