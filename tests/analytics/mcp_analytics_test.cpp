/*
 * Exercises the analytics client from settings to HTTP. The configuration tests hand
 * MCPAnalytics::configure a map of variables and a scratch home, so the machine's own settings do
 * not decide the outcome. The later tests build the client from a ready-made configuration
 * instead. There an event's properties are sanitised, merged with the common ones into a JSON body
 * and posted to a loopback receiver, and the tests flush or wait before they judge what has
 * arrived.
 */
#include "tarnwick_mcp/analytics/mcp_analytics.h"

#include "platform/settings/user_defaults.h"
#include "tarnwick_mcp/server/envelope.h"

#include "helpers/loopback_http_receiver.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarnwick {
namespace {

using fixtures::ScratchFolder;
using testing::LoopbackHttpReceiver;
using namespace std::chrono_literals;

// Inputs with a scratch home and defaults folder and no built-in key or host.
struct Scratch {
  ScratchFolder home;
  // The built-in key and host keep their defaults, so a test that needs them sets them on the
  // returned value before it calls configure.
  MCPAnalytics::Inputs inputs(std::map<std::string, std::string> environment) const {
    MCPAnalytics::Inputs in;
    in.environment = std::move(environment);
    in.home = home.path();
    in.defaultsDirectory = home / "defaults";
    return in;
  }
  std::filesystem::path identityFile() const { return analyticsInstallFilePath(home.path()); }
};

// Bypasses configure, so no defaults or identity file come into play. The endpoint is used as
// given, which is why callers append /capture/ themselves.
MCPAnalytics::Configuration configured(const std::string& endpoint, bool enabled = true) {
  MCPAnalytics::Configuration configuration;
  configuration.enabled = enabled;
  configuration.token = "test-project-key";
  configuration.endpoint = endpoint;
  configuration.distinctID = "INSTALL-ID";
  configuration.commonProperties = {{"source", std::string("mcp")}, {"os_version", std::string("Linux 6")}};
  return configuration;
}

// Analytics stay on when the variable is unset, empty, "0" or "false" in mixed case; the other
// listed values opt out. The value is not trimmed, so " 0" opts out, and so does "no".
TEST(MCPAnalyticsConfiguration, OptOutValues) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"", true},     {"0", true},     {"false", true}, {"FaLsE", true},
      {"1", false},         {"true", false}, {"yes", false}, {" 0", false},   {"no", false},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, otherwise an identity file left by an earlier case could satisfy
    // the check below.
    Scratch scratch;
    std::map<std::string, std::string> env{{"POSTHOG_PROJECT_TOKEN", "k"}, {"POSTHOG_HOST", "http://127.0.0.1:9"}};
    if (c.value) env["TARNWICK_MCP_NO_ANALYTICS"] = *c.value;
    const auto configuration = MCPAnalytics::configure(scratch.inputs(env));
    EXPECT_EQ(configuration.enabled, c.enabled) << (c.value ? *c.value : "(unset)");
    // An opted-out installation still gets its identity file.
    EXPECT_EQ(fixtures::readFile(scratch.identityFile()), configuration.distinctID);
  }
}

// Key and host are resolved separately, environment first. A variable that is present but empty
// still counts as set: an empty key is used as it is, and an empty host hides the built-in one and
// leaves no endpoint. The endpoint is the host plus /capture/, with a single slash even if the
// host already ends in one.
TEST(MCPAnalyticsConfiguration, KeyAndHostFromTheEnvironmentElseTheBuildSettings) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string builtInToken, builtInHost;
    std::string token;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {{{"POSTHOG_PROJECT_TOKEN", "env-key"}, {"POSTHOG_HOST", "https://ingest.example"}},
       "built-in-key", "https://built-in.example", "env-key", "https://ingest.example/capture/"},
      {{}, "built-in-key", "https://built-in.example/", "built-in-key", "https://built-in.example/capture/"},
      {{{"POSTHOG_PROJECT_TOKEN", ""}, {"POSTHOG_HOST", "http://127.0.0.1:9"}}, "", "", "",
       "http://127.0.0.1:9/capture/"},  // an empty key set on purpose is still sent
      {{{"POSTHOG_HOST", "http://127.0.0.1:9"}}, "", "", "", std::nullopt},  // no key anywhere: nothing to send to
      {{{"POSTHOG_PROJECT_TOKEN", "k"}}, "", "", "k", std::nullopt},          // no host anywhere
      {{{"POSTHOG_PROJECT_TOKEN", "k"}, {"POSTHOG_HOST", "not a url"}}, "", "", "k", std::nullopt},
      {{{"POSTHOG_PROJECT_TOKEN", "k"}, {"POSTHOG_HOST", ""}}, "", "https://built-in.example", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    auto inputs = scratch.inputs(c.env);
    inputs.builtInToken = c.builtInToken;
    inputs.builtInHost = c.builtInHost;
    const auto configuration = MCPAnalytics::configure(inputs);
    // An empty token does not tell whether a key was given: the third and fourth cases both have
    // one, but only the third, where the variable was set, gets an endpoint.
    EXPECT_EQ(configuration.token, c.token);
    EXPECT_EQ(configuration.endpoint, c.endpoint) << c.builtInHost;
    EXPECT_TRUE(std::filesystem::exists(scratch.identityFile()));
  }
}

// The scratch home holds no desktop app data, so the app counts as not installed. app_install_id
// and is_internal are then left out, not sent as empty or false.
TEST(MCPAnalyticsConfiguration, CommonProperties) {
  Scratch scratch;
  const auto configuration = MCPAnalytics::configure(scratch.inputs({{"TARNWICK_MCP_DEV", "0"}}));
  const AnalyticsProperties& common = configuration.commonProperties;
  EXPECT_EQ(common.at("source"), AnalyticsPrimitive(std::string("mcp")));
  EXPECT_EQ(common.at("mcp_version"), AnalyticsPrimitive(std::string("0.3.0-alpha")));
  EXPECT_EQ(common.at("$app_version"), AnalyticsPrimitive(std::string("0.3.0-alpha")));
  EXPECT_EQ(common.at("os_version"), AnalyticsPrimitive(operatingSystemVersionString()));
  EXPECT_TRUE(std::holds_alternative<std::string>(common.at("parent_process")));
  EXPECT_EQ(common.at("tarnwick_app_installed"), AnalyticsPrimitive(false));
  EXPECT_FALSE(common.contains("app_install_id"));
  EXPECT_EQ(common.at("is_dev_build"), AnalyticsPrimitive(true));  // set, even to 0
  EXPECT_FALSE(common.contains("is_internal"));

  // Unset and empty both mean no dev build. The "0" above does mean one, unlike in the opt-out
  // variable, where "0" is the same as unset.
  for (const auto& env : std::vector<std::map<std::string, std::string>>{{}, {{"TARNWICK_MCP_DEV", ""}}})
    EXPECT_EQ(MCPAnalytics::configure(scratch.inputs(env)).commonProperties.at("is_dev_build"),
              AnalyticsPrimitive(false));
}

// The identifier sits in the debug suite and the e-mail in the plain one, so configure must
// consult both. The app's identifier becomes the distinct ID and no identity file is created. The
// stored address has capitals and the excluded one has none, so is_internal also proves that the
// match ignores case.
TEST(MCPAnalyticsConfiguration, TheDesktopAppsIdentifierWinsAndTheIdentityFileIsLeftAlone) {
  Scratch scratch;
  ASSERT_TRUE(settings::UserDefaults::suite("com.mossglade.Tarnwick.debug", scratch.home / "defaults")
                  ->setString("analyticsAppInstallID", "app-install-1"));
  ASSERT_TRUE(settings::UserDefaults::suite("com.mossglade.Tarnwick", scratch.home / "defaults")
                  ->setString("analyticsCachedUserEmail", "Team@Example.com"));
  auto inputs = scratch.inputs({});
  inputs.excludedEmails = {"team@example.com"};
  const auto configuration = MCPAnalytics::configure(inputs);
  EXPECT_EQ(configuration.distinctID, "app-install-1");
  EXPECT_EQ(configuration.commonProperties.at("tarnwick_app_installed"), AnalyticsPrimitive(true));
  EXPECT_EQ(configuration.commonProperties.at("app_install_id"), AnalyticsPrimitive(std::string("app-install-1")));
  EXPECT_EQ(configuration.commonProperties.at("is_internal"), AnalyticsPrimitive(true));
  EXPECT_FALSE(std::filesystem::exists(scratch.identityFile()));
}

// Only listed arguments are copied, with an arg_ prefix, while argument_count covers all that were
// passed: source_path raises it to 2 but its value stays out. Preset names keep their spelling at
// this stage; replacing unknown ones is left to sanitize.
TEST(MCPAnalyticsToolCall, Properties) {
  const std::string failure =
      R"({"ok":false,"artifacts":[],"warnings":[],"error":{"code":"preset_not_found","message":"m","suggestions":[],"retryable":false}})";
  struct Case {
    const char* label;
    std::optional<Json> arguments;
    CallToolResult result;
    AnalyticsProperties expected;  // beside tool, success and duration_ms
  };
  // In the "kinds" case seven arguments are counted and three copied: the array, the null and the
  // object are dropped, and "Preset" fails because argument names are case-sensitive. Known
  // workflows are lower-cased, others become "other", and a format of 100 characters is cut to 80.
  const Case cases[] = {
      {"no arguments", std::nullopt, {"{}", false}, {}},
      {"empty arguments", Json::object(), {"{}", false}, {}},
      {"preset and an unlisted argument",
       Json{{"preset", "Aurora"}, {"source_path", "/Users/me/secret.png"}},
       {"{}", false},
       {{"argument_count", std::int64_t{2}}, {"arg_preset", std::string("Aurora")}}},
      {"workflows",
       Json{{"workflow", "Twitter"}, {"format", std::string(100, 'f')}},
       {"{}", false},
       {{"argument_count", std::int64_t{2}}, {"arg_workflow", std::string("twitter")},
        {"arg_format", std::string(80, 'f')}}},
      {"unknown workflow", Json{{"workflow", "launch"}}, {"{}", false},
       {{"argument_count", std::int64_t{1}}, {"arg_workflow", std::string("other")}}},
      {"kinds",
       Json{{"max_dimension", 1.5}, {"recommended_only", true}, {"aspect_ratio", Json::array({"1:1"})},
            {"count", 3}, {"fps", nullptr}, {"composition", Json::object()}, {"Preset", "x"}},
       {"{}", false},
       {{"argument_count", std::int64_t{7}}, {"arg_max_dimension", 1.5}, {"arg_recommended_only", true},
        {"arg_count", std::int64_t{3}}}},
      {"failure with an envelope", Json{{"preset", "Nope"}}, {failure, true},
       {{"argument_count", std::int64_t{1}}, {"arg_preset", std::string("Nope")},
        {"error_code", std::string("preset_not_found")}, {"error_retryable", false}}},
      {"failure without JSON", std::nullopt, {"not json", true}, {}},
      {"error text on a success is not read", std::nullopt, {failure, false}, {}},
  };
  for (const auto& c : cases) {
    AnalyticsProperties expected = c.expected;
    expected["tool"] = std::string("list_presets");
    expected["success"] = !c.result.isError;
    expected["duration_ms"] = std::int64_t{12};
    EXPECT_EQ(MCPAnalytics::toolCallProperties("list_presets", c.arguments, c.result, 12), expected) << c.label;
  }
}

// Known names are held in lower case and matched regardless of case: "AURORA" leaves as "aurora",
// "Mystery" as "custom". The same set decides arg_style_family. An arg_preset_id string that is no
// UUID is removed, while a UUID keeps its capitals. Values that are not strings pass unchanged.
TEST(MCPAnalyticsToolCall, SanitisingKeepsOnlyKnownPresetNamesAndRealPresetIds) {
  MCPAnalytics analytics(configured("http://127.0.0.1:9/capture/"));
  analytics.setKnownPresetNames({"Aurora", "Frost"});
  EXPECT_EQ(analytics.knownPresetNames(), (std::set<std::string>{"aurora", "frost"}));

  const std::string lowerID = "0c6f3a52-1b1e-4e8b-9e59-3d1a2b3c4d5e";
  const std::string upperID = "0C6F3A52-1B1E-4E8B-9E59-3D1A2B3C4D5E";
  struct Case {
    AnalyticsProperties in, out;
  };
  const Case cases[] = {
      {{{"arg_preset", std::string("AURORA")}}, {{"arg_preset", std::string("aurora")}}},
      {{{"arg_preset", std::string("Mystery")}}, {{"arg_preset", std::string("custom")}}},
      {{{"arg_style_family", std::string("frost")}}, {{"arg_style_family", std::string("frost")}}},
      {{{"arg_style_family", std::string("warm")}}, {{"arg_style_family", std::string("custom")}}},
      {{{"arg_preset", std::int64_t{4}}}, {{"arg_preset", std::int64_t{4}}}},
      {{{"arg_preset_id", std::string("not-a-uuid")}, {"tool", std::string("t")}}, {{"tool", std::string("t")}}},
      {{{"arg_preset_id", lowerID}}, {{"arg_preset_id", lowerID}}},
      {{{"arg_preset_id", upperID}}, {{"arg_preset_id", upperID}}},
      {{{"arg_preset_id", 1.5}}, {{"arg_preset_id", 1.5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(analytics.sanitize(c.in), c.out);
}

TEST(MCPAnalyticsSending, TheBodyHasExactlyFiveKeysAndEventValuesWin) {
  MCPAnalytics analytics(configured("http://127.0.0.1:9/capture/"));
  // The extra 345 ms must vanish, since the timestamp carries whole seconds only.
  const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1741083072)) + 345ms;
  const Json body = analytics.captureBody("mcp_tool_called",
                                          {{"os_version", std::string("event wins")}, {"tool", std::string("t")},
                                           {"arg_preset", std::string("Aurora")}},
                                          moment);
  // No preset names were set on this object, so "Aurora" counts as unknown and turns into
  // "custom": captureBody sanitises by itself. Comparing the whole object also catches a sixth
  // key.
  EXPECT_EQ(body, (Json{{"api_key", "test-project-key"},
                        {"event", "mcp_tool_called"},
                        {"distinct_id", "INSTALL-ID"},
                        {"timestamp", "2025-03-04T10:11:12Z"},
                        {"properties",
                         {{"source", "mcp"}, {"os_version", "event wins"}, {"tool", "t"}, {"arg_preset", "custom"}}}}));
}

TEST(MCPAnalyticsSending, CapturedEventsArriveAndFlushWaitsForThem) {
  // Declared before the client, so it is destroyed after it and can still be reached while the
  // client shuts down.
  LoopbackHttpReceiver receiver;
  MCPAnalytics analytics(configured(receiver.baseURL() + "/capture/"));
  analytics.capture("first", {});
  analytics.capture("second", {{"count", std::int64_t{2}}});
  analytics.flush(10s);
  EXPECT_EQ(analytics.pendingCount(), 0);

  auto requests = receiver.waitForRequests(2, 10s);
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> events;
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/capture/");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    const Json body = Json::parse(request.body);
    EXPECT_EQ(body.size(), 5u);
    EXPECT_TRUE(std::regex_match(body["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    events.insert(body["event"].get<std::string>());
  }
  EXPECT_EQ(events, (std::set<std::string>{"first", "second"}));

  analytics.send("direct", {});  // returns once the exchange has ended
  EXPECT_EQ(receiver.requests().size(), 3u);
}

// One client is switched off but has an endpoint, the other is switched on without one, so either
// condition alone has to stop the sending.
TEST(MCPAnalyticsSending, NothingIsSentWhenOptedOutOrWithoutEndpoint) {
  LoopbackHttpReceiver receiver;
  MCPAnalytics optedOut(configured(receiver.baseURL() + "/capture/", /*enabled=*/false));
  auto noEndpoint = configured("");
  noEndpoint.endpoint.reset();
  MCPAnalytics withoutEndpoint(noEndpoint);
  for (MCPAnalytics* analytics : {&optedOut, &withoutEndpoint}) {
    analytics->capture("e", {});
    analytics->trackToolCall("list_presets", Json{{"preset", "x"}}, {"{}", false}, 1);
    analytics->send("stop", {});
    analytics->flush(10s);
    EXPECT_EQ(analytics->pendingCount(), 0);
  }
  // The wait gives a stray background request time to show up before the list is taken as empty.
  EXPECT_TRUE(receiver.waitForRequests(1, 300ms).empty());
}

TEST(MCPAnalyticsSending, FlushGivesUpOnAPeerThatNeverAnswers) {
  LoopbackHttpReceiver receiver(LoopbackHttpReceiver::Mode::neverAnswer);
  MCPAnalytics analytics(configured(receiver.baseURL() + "/capture/"));
  analytics.capture("hangs", {});
  // The request must already have reached the receiver, so that the short flush below meets an
  // exchange that is really open.
  ASSERT_EQ(receiver.waitForRequests(1, 10s).size(), 1u);
  analytics.flush(100ms);
  EXPECT_EQ(analytics.pendingCount(), 1);  // still waiting for its answer: the flush did not
  analytics.flush(10s);                   // the request's own time-out ends it
  // A request that ends without an answer leaves the pending count as well.
  EXPECT_EQ(analytics.pendingCount(), 0);
}

}  // namespace
}  // namespace tarnwick
