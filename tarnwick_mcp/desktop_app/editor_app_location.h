#pragma once
// Finding the desktop app bundle ("…/Tarnwick.app" holding "Contents/MacOS/Tarnwick"): named by TARNWICK_APP_PATH,
// else found among the current user's running processes.
//
// The running-process search reads /proc directly instead of parsing a process list: /proc/PID/exe names the real
// executable, so a bundle under a folder with spaces is found, and a process that merely mentions the path in its
// arguments is never taken. Only processes of our own real uid are looked at, in ascending PID order.
// Stateless; safe from any thread. Never throws.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view kEditorAppBundleSuffix = "Tarnwick.app";
inline constexpr std::string_view kEditorAppExecutable = "Contents/MacOS/Tarnwick";

// The path (a leading "~" expanded for the test only) ends with "Tarnwick.app" and something exists at its
// "Contents/MacOS/Tarnwick". A trailing "/" fails.
bool isEditorAppBundle(std::string_view path);

// The bundle of the first running process of ours (ascending PID) whose executable is a bundle's
// "Contents/MacOS/Tarnwick" and whose bundle passes isEditorAppBundle. `procRoot` is for tests only.
std::optional<std::string> findRunningEditorApp(const std::filesystem::path& procRoot = "/proc");

// TARNWICK_APP_PATH trimmed, as written (a leading "~" stays), when it passes isEditorAppBundle; otherwise
// findRunningEditorApp(). Callers that hand the path to a program expand the tilde themselves.
std::optional<std::string> locateEditorApp();

}  // namespace tarnwick
