/*
 * Starts an opener program on a URL or file and turns what happened into an OpenExternalResult.
 * configuredOpener is the one source for the program, for whether it takes an app and for the word
 * in command texts, so these agree as long as the environment stays the same. openInEditor picks
 * the way and calls runOpenCommand once or twice, passing along the matching command text.
 * openFailureWarning turns a result into a sentence for the user.
 */
#include "tarnwick_mcp/desktop_app/external_opener.h"

#include "platform/json/json.h"
#include "platform/subprocess/child_process.h"
#include "platform/util/cancellation.h"
#include "platform/util/shell_quote.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/desktop_app/editor_app_location.h"
#include "tarnwick_mcp/desktop_app/query_item_encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnwick {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Read from the environment at each call, so nothing is cached; a value made only of blanks counts
// as unset.
std::optional<std::string> configuredOpener() {
  const char* value = std::getenv("TARNWICK_OPEN_TOOL");
  if (!value) return std::nullopt;
  const auto text = trimmed(value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool isPlainWord(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // The cast is needed because isalnum is undefined for negative values, which the bytes of
    // non-ASCII text can have.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._+-").find(c) != std::string_view::npos;
  });
}

bool hasTarnwickScheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "tarnwick";
}

}  // namespace

std::string openerProgram() { return configuredOpener().value_or("xdg-open"); }

bool openerAcceptsApp() { return configuredOpener().has_value(); }

std::string openerCommandWord() {
  const std::string program = openerProgram();
  // "/usr/bin/open" stays as it is, while a path with a space in it gets quoted.
  return isPlainWord(program) ? program : shellQuoted(program);
}

std::string openCommandText(std::string_view target) { return openerCommandWord() + " " + shellQuoted(target); }

std::string openThroughAppCommandText(std::string_view appPath, std::string_view target) {
  return openerCommandWord() + " -a " + shellQuoted(appPath) + " " + shellQuoted(target);
}

std::string makeOpenEditorURL(std::string_view mediaPath) {
  return std::string(kEditorDeepLinkBase) + "?path=" + percentEncodedQueryItem(mediaPath);
}

OpenExternalResult runOpenCommand(const std::vector<std::string>& arguments, const std::string& command,
                                  std::chrono::milliseconds timeout) {
  OpenExternalResult result;
  result.requested = true;
  result.command = command;
  subprocess::SpawnOptions options;
  options.executable = openerProgram();
  options.arguments = arguments;
  options.standardOutput = subprocess::Output::capture;
  options.standardErrorIntoOutput = true;
  // An optional lets the try block cover the launch alone and keeps the child usable after it.
  std::optional<subprocess::ChildProcess> child;
  try {
    child.emplace(options);
  } catch (const subprocess::SpawnError& error) {
    result.message = error.what();
    return result;
  }
  switch (child->wait(subprocess::Clock::now() + timeout, currentStopToken())) {
    case subprocess::WaitResult::exited: break;
    case subprocess::WaitResult::deadlineReached:
      child->terminate();
      // Integer division gives whole seconds: 15000 ms reads as 15 and 1500 ms as 1.
      result.message = "the opener did not finish within " + std::to_string(timeout.count() / 1000) + " s";
      return result;
    case subprocess::WaitResult::cancelled:
      child->terminate();
      // Thrown rather than returned as a failure, so openInEditor does not go on to a second
      // attempt.
      throw CancellationError();
  }
  const auto& status = *child->exitStatus();
  result.succeeded = status.succeeded();
  result.exitCode = status.code;
  const auto output = trimmed(child->standardOutput());
  if (!output.empty() && json::isValidUTF8(output)) result.message = std::string(output);
  return result;
}

OpenExternalResult openInEditor(const std::string& url) {
  if (hasTarnwickScheme(url) && openerAcceptsApp()) {
    if (const auto app = locateEditorApp()) {
      const std::string appPath = expandingTildeInPath(*app);
      auto throughApp = runOpenCommand({"-a", appPath, url}, openThroughAppCommandText(appPath, url));
      // A failed attempt through the app is dropped, and the plain open below starts with a fresh
      // timeout, so one call can wait for about twice kOpenerTimeout.
      if (throughApp.succeeded) return throughApp;
    }
  }
  return runOpenCommand({url}, openCommandText(url));
}

std::string openFailureWarning(std::string_view context, const OpenExternalResult& result) {
  std::string sentence(context);
  // The opener's own words come first; the exit status is used only when there are none.
  if (result.message && !result.message->empty()) return sentence + ": " + *result.message + ".";
  if (!result.exitCode) return sentence + ": open did not report a status.";
  return sentence + ": open exited with status " + std::to_string(*result.exitCode) + ".";
}

}  // namespace tarnwick
