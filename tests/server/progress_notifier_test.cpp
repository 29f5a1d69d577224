/*
 * Exercises the progress notifier in-process, with an outbox standing in for the transport. A test
 * builds a notifier from a token, the outbox's send function, a stop token and a minimum interval,
 * feeds it reports and then looks at which progress values came out. The interval decides what a
 * test can see: 0ms takes pacing out of the picture, an hour keeps a second report from ever
 * falling due, and 20ms lets a held report go out by itself. The two static helpers, which pick
 * the token out of the params and build the message, are checked without a notifier.
 */
#include "platform/mcp/progress_notifier.h"

#include "helpers/polling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace tarnwick::mcp {
namespace {

using json::Json;
using namespace std::chrono_literals;

struct Outbox {
  std::mutex mutex;
  std::vector<Json> sent;

  // The returned function keeps a pointer to this outbox, so the outbox must outlive the notifier.
  // The tests declare it first, which makes it the last of the two to be destroyed. The lock is
  // needed because a held report is sent while the test thread is merely polling.
  ProgressNotifier::Send send() {
    return [this](const Json& message) {
      std::lock_guard lock(mutex);
      sent.push_back(message);
    };
  }
  std::vector<double> progressValues() {
    std::lock_guard lock(mutex);
    std::vector<double> values;
    for (const auto& message : sent) values.push_back(message["params"]["progress"].get<double>());
    return values;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
};

TEST(ProgressNotifier, OnlyAStringOrIntegerTokenInMetaAsksForProgress) {
  struct Case {
    const char* params;
    bool asks;
  };
  // The rejected rows cover wrong types as well as wrong places: a token beside _meta, or in a
  // _meta inside the arguments, does not count.
  const Case cases[] = {
      {R"({"name":"x","_meta":{"progressToken":"abc"}})", true},
      {R"({"name":"x","_meta":{"progressToken":7}})", true},
      {R"({"name":"x","_meta":{"progressToken":-3}})", true},
      {R"({"name":"x","_meta":{"progressToken":1.5}})", false},
      {R"({"name":"x","_meta":{"progressToken":true}})", false},
      {R"({"name":"x","_meta":{"progressToken":null}})", false},
      {R"({"name":"x","_meta":{"progressToken":{"a":1}}})", false},
      {R"({"name":"x","_meta":"abc"})", false},
      {R"({"name":"x","progressToken":"abc"})", false},
      {R"({"name":"x","arguments":{"_meta":{"progressToken":"abc"}}})", false},
  };
  for (const auto& c : cases) {
    const auto token = ProgressNotifier::progressToken(Json::parse(c.params));
    EXPECT_EQ(token.has_value(), c.asks) << c.params;
    if (token) {
      EXPECT_EQ(*token, Json::parse(c.params)["_meta"]["progressToken"]);
    }
  }
}

TEST(ProgressNotifier, NotificationCarriesTheTokenUnchangedAndIntegralNumbersAsIntegers) {
  const Json withTotal = ProgressNotifier::notification(Json(42), ProgressReport{3, 300, "Rendered 3 of 300 frames"});
  EXPECT_EQ(json::compactText(withTotal),
            R"({"jsonrpc":"2.0","method":"notifications\/progress","params":{"message":"Rendered 3 of 300 frames",)"
            R"("progress":3,"progressToken":42,"total":300}})");
  // With no total and an empty message, both keys are left out rather than sent as null or as an
  // empty string.
  const Json fraction = ProgressNotifier::notification(Json("t-1"), ProgressReport{6.5, std::nullopt, ""});
  EXPECT_EQ(json::compactText(fraction),
            R"({"jsonrpc":"2.0","method":"notifications\/progress","params":{"progress":6.5,"progressToken":"t-1"}})");
}

TEST(ProgressNotifier, SendsOnlyIncreasingValues) {
  Outbox outbox;
  ProgressNotifier notifier(Json("t"), outbox.send(), {}, 0ms);
  // Traced: 1 goes out, the second 1 and 0.5 are not above it, 2 goes out, 1.5 is below 2, and 3
  // goes out.
  for (double value : {1.0, 1.0, 0.5, 2.0, 1.5, 3.0}) notifier.report(ProgressReport{value, 3, "step"});
  EXPECT_EQ(outbox.progressValues(), (std::vector<double>{1, 2, 3}));
}

TEST(ProgressNotifier, HoldsReportsThatComeTooSoonAndDropsThemOnClose) {
  Outbox outbox;
  ProgressNotifier notifier(Json("t"), outbox.send(), {}, std::chrono::hours(1));
  notifier.report(ProgressReport{1, 10, "first"});  // the first goes out at once
  notifier.report(ProgressReport{2, 10, "held"});
  notifier.report(ProgressReport{3, 10, "held, replacing the one before"});
  EXPECT_EQ(outbox.progressValues(), (std::vector<double>{1}));
  notifier.close();
  notifier.report(ProgressReport{4, 10, "after the close"});
  // Still just the first value: closing discarded the held 3, and the later 4 was refused.
  EXPECT_EQ(outbox.progressValues(), (std::vector<double>{1}));
}

TEST(ProgressNotifier, AHeldReportGoesOutWhenItsTurnComes) {
  Outbox outbox;
  ProgressNotifier notifier(Json("t"), outbox.send(), {}, 20ms);
  notifier.report(ProgressReport{1, 2, "first"});
  notifier.report(ProgressReport{2, 2, "last"});
  ASSERT_TRUE(testing::eventually([&] { return outbox.count() == 2; }));
  EXPECT_EQ(outbox.progressValues(), (std::vector<double>{1, 2}));
}

TEST(ProgressNotifier, StoppingTheCallEndsTheNotifications) {
  Outbox outbox;
  std::stop_source call;
  ProgressNotifier notifier(Json(1), outbox.send(), call.get_token(), 0ms);
  notifier.report(ProgressReport{1, std::nullopt, "before"});
  call.request_stop();
  notifier.report(ProgressReport{2, std::nullopt, "after the cancellation"});
  EXPECT_EQ(outbox.progressValues(), (std::vector<double>{1}));

  std::stop_source stopped;
  stopped.request_stop();
  ProgressNotifier late(Json(2), outbox.send(), stopped.get_token(), 0ms);
  late.report(ProgressReport{1, std::nullopt, "already cancelled"});
  // The outbox is shared with the first notifier, so the count of 1 is that one's message and the
  // late notifier added none.
  EXPECT_EQ(outbox.count(), 1u);
}

TEST(ProgressNotifier, NonFiniteValuesAreDropped) {
  Outbox outbox;
  ProgressNotifier notifier(Json("t"), outbox.send(), {}, 0ms);
  notifier.report(ProgressReport{std::nan(""), 1, "nan"});
  notifier.report(ProgressReport{1, std::numeric_limits<double>::infinity(), "infinite total"});
  // This 1 must still pass, which shows that the dropped report with an infinite total, also at 1,
  // did not count as the last value sent.
  notifier.report(ProgressReport{1, 2, "fine"});
  EXPECT_EQ(outbox.progressValues(), (std::vector<double>{1}));
}

}  // namespace
}  // namespace tarnwick::mcp
