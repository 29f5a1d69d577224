/*
 * Turns tool calls and other named events into JSON bodies and posts them in the background.
 * configure() builds a fixed Configuration from Inputs; toolCallProperties() picks what may be
 * reported; capture() counts the event and starts a detached thread, where State sanitises, merges
 * and posts it before the count drops again. The known preset names and the pending count are the
 * mutable state, both under State's mutex. setKnownPresetNames() has to run before events are
 * sent, because until then preset names given as strings go out as "custom". flush() polls the
 * count to give running threads time to finish.
 */
#include "tarnwick_mcp/analytics/mcp_analytics.h"

#include "platform/http/http_client.h"
#include "platform/settings/user_folders.h"
#include "platform/util/no_destructor.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/analytics/analytics_build_settings.h"
#include "tarnwick_mcp/server/envelope.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

extern char** environ;

namespace tarnwick {
namespace {

constexpr const char* kVersion = "0.3.0-alpha";
constexpr auto kRequestTimeout = std::chrono::seconds(3);
constexpr auto kFlushInterval = std::chrono::milliseconds(50);
// Counted in user-perceived characters by analyticsPrefix(), not in bytes, so the cut never splits
// a character.
constexpr std::size_t kMaxStringCharacters = 80;

// Arguments whose values may be reported; every other argument only counts.
const std::set<std::string>& argumentAllowList() {
  // Names must match the argument key exactly. A listed argument is reported under "arg_" plus its
  // name, so "count" becomes "arg_count" and cannot collide with the total in "argument_count".
  static const std::set<std::string> names = {
      "preset",         "preset_id", "aspect_ratio", "workflow",       "media_kind",
      "selection_mode", "count",     "style_family", "composition",    "device_padding",
      "max_dimension",  "fps",       "format",       "duration_seconds", "recommended_only"};
  return names;
}

const std::set<std::string>& reportedWorkflows() {
  // Entries must be lower-case, because the argument is lower-cased before it is looked up here.
  static const std::set<std::string> names = {"demo", "app_store", "twitter", "social", "onboarding", "feature", "calm"};
  return names;
}

// Keeps an unset variable (nothing) apart from one set to an empty value (an empty string).
std::optional<std::string> lookup(const std::map<std::string, std::string>& environment, const char* name) {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

// Splits at commas, trims and lower-cases each piece and drops empty ones: "Ann, ,BOB" gives
// {"ann", "bob"}. The lower-casing is needed because isInternalUser() compares against lower-case
// entries.
std::set<std::string> parseEmailList(std::string_view text) {
  std::set<std::string> emails;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string email = analyticsLowercased(analyticsTrimmed(text.substr(0, comma)));
    if (!email.empty()) emails.insert(email);
    // Without a further comma the piece just handled was the last. After a trailing comma the
    // remaining text is empty and the loop condition ends the loop instead.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return emails;
}

// ISO 8601 in UTC with whole seconds, such as 2025-03-04T10:11:12Z.
std::string internetDateTime(std::chrono::system_clock::time_point moment) {
  // Rounding down first fixes the result, since to_time_t alone may round or truncate depending on
  // the library: 10:11:12.9 becomes 10:11:12.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(moment));
  std::tm utc{};
  // gmtime_r fills the caller's own structure. gmtime would share one static buffer between
  // sending threads that format their times concurrently.
  gmtime_r(&seconds, &utc);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 2025-03.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

Json toJSON(const AnalyticsPrimitive& value) {
  // Each alternative goes through its own Json constructor, so a bool stays a JSON boolean and an
  // integer does not turn into a floating-point number.
  return std::visit([](const auto& v) { return Json(v); }, value);
}

}  // namespace

// The part of the service that detached threads hold on to. The configuration is const and can be
// read without the lock; the two fields marked below need it.
struct MCPAnalytics::State {
  explicit State(Configuration configuration) : configuration(std::move(configuration)) {}

  const Configuration configuration;
  mutable std::mutex mutex;
  std::set<std::string> knownPresetNames;  // guarded by mutex
  int pending = 0;                         // guarded by mutex

  // Runs when the body is built, not when the event is captured, so it uses the preset names known
  // at sending time. It takes the mutex itself, so a caller must not already hold it.
  AnalyticsProperties sanitize(AnalyticsProperties properties) const {
    // Copies the names under the lock, so the lower-casing and lookups below do not hold up other
    // threads.
    const std::set<std::string> known = [&] {
      std::lock_guard lock(mutex);
      return knownPresetNames;
    }();
    for (const char* key : {"arg_preset", "arg_style_family"}) {
      const auto it = properties.find(key);
      if (it == properties.end()) continue;
      if (const auto* text = std::get_if<std::string>(&it->second)) {
        std::string lowered = analyticsLowercased(*text);
        // With "midnight" known, "Midnight" is reported as "midnight", while a name that is not
        // known is replaced by "custom" and never leaves the machine.
        it->second = known.contains(lowered) ? std::move(lowered) : std::string("custom");
      }
    }
    if (const auto it = properties.find("arg_preset_id"); it != properties.end()) {
      // A string that is not a UUID could be free text, so the property is removed rather than
      // replaced.
      if (const auto* text = std::get_if<std::string>(&it->second); text && !UUID::parse(*text)) properties.erase(it);
    }
    return properties;
  }

  Json captureBody(const std::string& event, const AnalyticsProperties& properties,
                   std::chrono::system_clock::time_point sentAt) const {
    AnalyticsProperties merged = configuration.commonProperties;
    // Event properties are written over the common ones, so on an equal key the event's value
    // wins.
    for (auto& [key, value] : sanitize(properties)) merged[key] = std::move(value);
    Json jsonProperties = Json::object();
    for (const auto& [key, value] : merged) jsonProperties[key] = toJSON(value);
    return Json{{"api_key", configuration.token},
                {"event", event},
                {"distinct_id", configuration.distinctID},
                {"timestamp", internetDateTime(sentAt)},
                {"properties", std::move(jsonProperties)}};
  }

  // Must be noexcept in effect as well as in name: it runs at the top of a detached thread, where
  // an escaping exception would end the process. Building the body therefore lies inside the try
  // block too.
  void send(const std::string& event, const AnalyticsProperties& properties) const noexcept {
    if (!configuration.enabled || !configuration.endpoint) return;
    try {
      const std::string body = json::compactText(captureBody(event, properties, std::chrono::system_clock::now()));
      (void)http::postJSON(*configuration.endpoint, body, kRequestTimeout);
    } catch (...) {
      // Silent by design: analytics never reports, retries or keeps an event.
    }
  }

  // Balances the increment in capture(). It must run exactly once per captured event, or flush()
  // would wait for nothing or return too early.
  void finishOne() {
    std::lock_guard lock(mutex);
    --pending;
  }
};

MCPAnalytics::Inputs MCPAnalytics::Inputs::current() {
  Inputs inputs;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives the name
    // "A" and the value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // emplace keeps the first entry when a name occurs twice.
    inputs.environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  inputs.home = settings::homeDirectory();
  inputs.defaultsDirectory = settings::defaultsDirectory();
  inputs.builtInToken = analytics_build::kProjectToken;
  inputs.builtInHost = analytics_build::kHost;
  inputs.excludedEmails = parseEmailList(analytics_build::kExcludedEmails);
  return inputs;
}

MCPAnalytics::Configuration MCPAnalytics::configure(const Inputs& inputs) {
  Configuration configuration;
  const std::string optOut = analyticsLowercased(lookup(inputs.environment, "TARNWICK_MCP_NO_ANALYTICS").value_or(""));
  // Unset, empty, "0" and "false" in any letter case leave analytics on. Other values, "no"
  // included, turn it off.
  configuration.enabled = optOut.empty() || optOut == "0" || optOut == "false";

  const auto token = lookup(inputs.environment, "POSTHOG_PROJECT_TOKEN");
  // The environment's key takes precedence over the one from the build settings.
  configuration.token = token.value_or(inputs.builtInToken);
  const bool hasToken = token.has_value() || !inputs.builtInToken.empty();
  const std::string host = lookup(inputs.environment, "POSTHOG_HOST").value_or(inputs.builtInHost);
  // Without a project key there is nobody to send to.
  if (hasToken) configuration.endpoint = http::appendingPathComponent(host, "capture/");

  // An empty directory means there are no defaults to search, so the probe is skipped and the app
  // counts as not installed.
  const auto appID = inputs.defaultsDirectory.empty() ? std::nullopt : appInstallID(inputs.defaultsDirectory);
  // The app's identifier is preferred, so app and server events share one identity. The server's
  // own identity file is read or created only when the app has none.
  configuration.distinctID = appID ? *appID : analyticsInstallFileID(inputs.home);

  AnalyticsProperties& common = configuration.commonProperties;
  // The explicit std::string selects the text alternative. A bare literal is a pointer, which
  // older variant rules convert to bool.
  common["source"] = std::string("mcp");
  common["mcp_version"] = std::string(kVersion);
  common["$app_version"] = std::string(kVersion);
  common["os_version"] = operatingSystemVersionString();
  common["parent_process"] = parentProcessName().value_or("unknown");
  common["tarnwick_app_installed"] = appID.has_value();
  if (appID) common["app_install_id"] = *appID;
  // Any non-empty value sets this flag.
  common["is_dev_build"] = !lookup(inputs.environment, "TARNWICK_MCP_DEV").value_or("").empty();
  // The key is added only when the check succeeds; otherwise it is absent rather than false.
  if (!inputs.defaultsDirectory.empty() && isInternalUser(inputs.excludedEmails, inputs.defaultsDirectory))
    common["is_internal"] = true;
  return configuration;
}

MCPAnalytics& MCPAnalytics::shared() {
  // Never destroyed: sending threads and late tool calls may still use it while the process exits.
  static NoDestructor<MCPAnalytics> instance(configure(Inputs::current()));
  return *instance;
}

MCPAnalytics::MCPAnalytics(Configuration configuration)
    : state_(std::make_shared<State>(std::move(configuration))) {}

// Gives up this object's share of the state without waiting for sending threads, which hold their
// own. Call flush() first to give pending events time.
MCPAnalytics::~MCPAnalytics() = default;

void MCPAnalytics::capture(const std::string& event, AnalyticsProperties properties) {
  {
    // Counted before the thread starts, so a flush() right after capture() already sees the event.
    // The inner block releases the mutex before the handler below may lock it again through
    // finishOne().
    std::lock_guard lock(state_->mutex);
    ++state_->pending;
  }
  try {
    // The thread owns copies of all it needs, including a share of the state, and never touches
    // this object, which may be gone by then.
    std::thread([state = state_, event, properties = std::move(properties)] {
      state->send(event, properties);
      state->finishOne();
    }).detach();
  } catch (...) {
    state_->finishOne();  // no thread to send it: the event is dropped
  }
}

void MCPAnalytics::send(const std::string& event, const AnalyticsProperties& properties) {
  state_->send(event, properties);
}

void MCPAnalytics::flush(std::chrono::duration<double> timeout) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  // A zero timeout returns at once. The deadline is checked between sleeps, so the wait can exceed
  // the timeout by about one interval.
  while (pendingCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kFlushInterval);
}

AnalyticsProperties MCPAnalytics::toolCallProperties(const std::string& name, const std::optional<Json>& arguments,
                                                     const CallToolResult& result, std::uint64_t durationMs) {
  AnalyticsProperties properties;
  properties["tool"] = name;
  properties["success"] = !result.isError;
  // The property type holds signed 64-bit integers, so a larger unsigned duration is capped at
  // their maximum instead of wrapping to a negative number.
  properties["duration_ms"] = static_cast<std::int64_t>(
      std::min<std::uint64_t>(durationMs, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));

  if (arguments && arguments->is_object() && !arguments->empty()) {
    // Counts all arguments, including those the loop skips for not being on the list or for being
    // null, arrays or objects.
    properties["argument_count"] = static_cast<std::int64_t>(arguments->size());
    for (const auto& [argument, value] : arguments->items()) {
      if (!argumentAllowList().contains(argument)) continue;
      const std::string key = "arg_" + argument;
      if (value.is_boolean()) {
        // The value's JSON type decides the property's type, so the service receives numbers as
        // numbers and flags as flags.
        properties[key] = value.get<bool>();
      } else if (value.is_number_unsigned()) {
        // The unsigned case is tested before the signed one to catch values above the signed
        // maximum: 9223372036854775808 is one too large and is sent as a double, while 24 stays an
        // integer.
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          properties[key] = static_cast<std::int64_t>(number);
        } else {
          properties[key] = static_cast<double>(number);
        }
      } else if (value.is_number_integer()) {
        properties[key] = value.get<std::int64_t>();
      } else if (value.is_number_float()) {
        properties[key] = value.get<double>();
      } else if (value.is_string()) {
        std::string text = analyticsPrefix(value.get_ref<const std::string&>(), kMaxStringCharacters);
        if (argument == "workflow") {
          // Lower-cased before the lookup, so "Demo" is reported as "demo". An unlisted workflow
          // becomes "other", which keeps free text out of the event.
          text = analyticsLowercased(text);
          if (!reportedWorkflows().contains(text)) text = "other";
        }
        properties[key] = std::move(text);
      }
    }
  }

  if (result.isError) {
    // A failed call whose text holds no envelope with a code still reports success as false, just
    // without the two error properties.
    const ToolErrorCode error = toolErrorCode({result.text});
    if (error.code) {
      properties["error_code"] = *error.code;
      properties["error_retryable"] = error.retryable;
    }
  }
  return properties;
}

void MCPAnalytics::trackToolCall(const std::string& name, const std::optional<Json>& arguments,
                                 const CallToolResult& result, std::uint64_t durationMs) {
  try {
    // Building the properties may throw as well, for instance when memory runs out, so it happens
    // inside the try block with the capture.
    capture("mcp_tool_called", toolCallProperties(name, arguments, result, durationMs));
  } catch (...) {
    // Tracking never fails a tool call.
  }
}

AnalyticsProperties MCPAnalytics::sanitize(AnalyticsProperties properties) const {
  return state_->sanitize(std::move(properties));
}

Json MCPAnalytics::captureBody(const std::string& event, const AnalyticsProperties& properties,
                               std::chrono::system_clock::time_point sentAt) const {
  return state_->captureBody(event, properties, sentAt);
}

void MCPAnalytics::setKnownPresetNames(const std::set<std::string>& names) {
  std::set<std::string> lowered;
  // Lower-cased to match the lookup in sanitize(), and prepared before locking so that the mutex
  // is held just for the move.
  for (const auto& name : names) lowered.insert(analyticsLowercased(name));
  std::lock_guard lock(state_->mutex);
  state_->knownPresetNames = std::move(lowered);
}

std::set<std::string> MCPAnalytics::knownPresetNames() const {
  // Returns a copy, because a reference would be read after the lock is released.
  std::lock_guard lock(state_->mutex);
  return state_->knownPresetNames;
}

int MCPAnalytics::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending;
}

const MCPAnalytics::Configuration& MCPAnalytics::configuration() const { return state_->configuration; }

}  // namespace tarnwick
