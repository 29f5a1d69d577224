#pragma once
// The current user's folders.
#include <filesystem>

namespace tarnwick::settings {

// $HOME when it is an absolute path, else the home folder of the user database entry; empty when neither exists.
std::filesystem::path homeDirectory();

// Where defaults domains live: $XDG_CONFIG_HOME/tarnwick/defaults when that variable is an absolute path, else
// <home>/.config/tarnwick/defaults; empty when there is no home folder. Read anew on each call.
std::filesystem::path defaultsDirectory();

}  // namespace tarnwick::settings
