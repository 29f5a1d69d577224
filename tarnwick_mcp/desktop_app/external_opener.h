#pragma once
// Opening URLs and files for the user: the editor deep link, the desktop app launch and the opener's outcome.
//
// The opener is $TARNWICK_OPEN_TOOL (trimmed, when not blank) or else "xdg-open" from PATH, always started with an
// argument vector (never a shell), stdin /dev/null, stdout and stderr into one pipe that is drained while waiting,
// so a program it launches that keeps the pipe cannot hold us. A replacement opener must accept "[-a APP] TARGET",
// as open(1) does; xdg-open cannot name an app, so with it a "tarnwick" URL goes to the scheme's registered
// handler through a plain open. Each attempt gets 15 s; then the opener is ended (SIGTERM, SIGKILL) and the
// attempt reported failed. Command texts name the opener really run, so a pasted text does what the attempt did.
//
// Nothing here throws except CancellationError when the current call is cancelled (the opener is ended first).
// Stateless; safe from any thread; each call blocks while its opener runs.
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::string_view kEditorDeepLinkBase = "tarnwick://open-editor";
inline constexpr std::chrono::seconds kOpenerTimeout{15};

// $TARNWICK_OPEN_TOOL trimmed when it holds anything but blanks, else "xdg-open".
std::string openerProgram();
// Whether the opener takes "-a APP" (only a $TARNWICK_OPEN_TOOL does).
bool openerAcceptsApp();

// The opener as one shell word: as written when made only of letters, digits and "/._+-", else shell-quoted.
std::string openerCommandWord();
// opener + " " + the quoted target.
std::string openCommandText(std::string_view target);
// opener + " -a " + the quoted app path + " " + the quoted target.
std::string openThroughAppCommandText(std::string_view appPath, std::string_view target);

// "tarnwick://open-editor?path=" + the path encoded as a query item (percentEncodedQueryItem).
std::string makeOpenEditorURL(std::string_view mediaPath);

// Runs the opener with `arguments`; `command` goes into the result unchanged. requested is always true; succeeded
// when it exited 0; exitCode its status (the signal number when a signal ended it), absent when it could not start
// or outlived `timeout`; message its trimmed output (absent when empty or not UTF-8), the launch error's text, or
// "the opener did not finish within 15 s".
OpenExternalResult runOpenCommand(const std::vector<std::string>& arguments, const std::string& command,
                                  std::chrono::milliseconds timeout = kOpenerTimeout);

// A "tarnwick" URL (scheme in any case) goes through the desktop app when the opener accepts "-a" and
// locateEditorApp() finds it (tilde expanded); when that fails, or in every other case, one plain open follows,
// and only the last attempt's result is returned.
OpenExternalResult openInEditor(const std::string& url);

// context + ": " + message + "." / ": open did not report a status." / ": open exited with status N.".
std::string openFailureWarning(std::string_view context, const OpenExternalResult& result);

}  // namespace tarnwick
