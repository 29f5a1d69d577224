/*
 * Checks how a render's time budget is enforced, both at plain checkpoints and around an operation
 * that may hang. A deadline is an instant set from a timeout: check() compares it with the clock,
 * while run() starts an operation and returns on its outcome, the deadline or a stop request on
 * the caller's token, whichever comes first. An operation given up on can outlive run(), so its
 * captures matter. The last two tests drive the race object directly and move the deadline.
 */
#include "TarnwickCore/video/render_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// The failure a call raised, for comparing kinds and messages.
template <class F>
std::string renderTimeoutMessage(F&& call) {
  try {
    call();
  } catch (const VideoStylerFailure& failure) {
    // Kind and code are checked here once, so callers compare only the returned message.
    EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::renderTimedOut);
    EXPECT_EQ(failure.code(), "video_render_timeout");
    return failure.what();
  }
  ADD_FAILURE() << "no failure";
  return "";
}

}  // namespace

TEST(RenderDeadline, ZeroOrNegativeTimeoutFailsTheFirstCheckpoint) {
  // Zero puts the deadline at the present instant, so an instant equal to now has to count as
  // passed: the clock may not have advanced before the check.
  for (std::chrono::nanoseconds timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
    const auto deadline = VideoRenderDeadline::startingNow(timeout);
    EXPECT_EQ(renderTimeoutMessage([&] { deadline.check("starting the render"); }),
              "Styled video render exceeded its overall deadline while starting the render.");
  }
  EXPECT_NO_THROW(VideoRenderDeadline::startingNow(90s).check("preparing the renderer"));
}

TEST(RenderDeadline, RunReturnsTheOperationsOutcome) {
  const auto deadline = VideoRenderDeadline::startingNow(60s);
  EXPECT_EQ(deadline.run("loading source video metadata", [] { return 42; }), 42);
  // The captured unique_ptr makes the closure move-only, so run() has to accept an operation that
  // cannot be copied.
  auto owned = std::make_unique<int>(7);
  EXPECT_EQ(deadline.run("loading source video metadata", [owned = std::move(owned)] { return *owned + 1; }), 8);
  bool ran = false;
  deadline.run("loading source video metadata", [&ran] { ran = true; });
  EXPECT_TRUE(ran);
  // The operation's own exception comes back with its type kept. The explicit int return is needed
  // because a lambda that only throws would deduce void.
  EXPECT_THROW(deadline.run("loading source video metadata", []() -> int { throw std::logic_error("boom"); }),
               std::logic_error);
}

TEST(RenderDeadline, PassedDeadlineNeverStartsTheOperation) {
  const auto deadline = VideoRenderDeadline::startingNow(0s);
  std::atomic<bool> ran{false};
  renderTimeoutMessage([&] { deadline.run("loading source video metadata", [&ran] { ran = true; }); });
  // Gives an operation started by mistake time to set the flag before it is read.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
}

TEST(RenderDeadline, StepThatNeverFinishesIsAbandonedAtTheDeadline) {
  // The operation blocks until the test lets it go; it owns its state through the shared pointer.
  struct Gate {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> askedToStop{false};
    std::promise<void> finished;
  };
  auto gate = std::make_shared<Gate>();
  auto finished = gate->finished.get_future();
  const auto deadline = VideoRenderDeadline::startingNow(150ms);
  const auto message = renderTimeoutMessage([&] {
    deadline.run("loading source video metadata", [gate] {
      gate->released.wait();
      // Stored before finished is set, so the test reads the flag only after it has its final
      // value. It is true only if giving up at the deadline also requests a stop.
      gate->askedToStop = currentStopToken().stop_requested();
      gate->finished.set_value();
      return 1;
    });
  });
  EXPECT_EQ(message, "Styled video render exceeded its overall deadline while loading source video metadata.");
  // run() came back while the operation was still blocked.
  EXPECT_EQ(finished.wait_for(0s), std::future_status::timeout);
  EXPECT_GE(BootClock::now(), deadline.instant);
  gate->release.set_value();
  finished.wait();
  EXPECT_TRUE(gate->askedToStop);
}

TEST(RenderDeadline, CancellationEndsTheRaceAtOnce) {
  std::stop_source call;
  std::promise<void> started;
  auto startedFuture = started.get_future();
  std::exception_ptr outcome;
  std::thread render([&] {
    ScopedStopToken token(call.get_token());
    try {
      // 600 s is far beyond the test's length, so the deadline cannot be what ends this call.
      VideoRenderDeadline::startingNow(600s).run("loading source video metadata", [&started] {
        started.set_value();
        // Ignores cancellation for a while, like a platform call that cannot be interrupted.
        std::this_thread::sleep_for(2s);
        return 0;
      });
    } catch (...) {
      outcome = std::current_exception();
    }
  });
  // Waiting for the start puts the stop request inside the race, not before it, which is the next
  // test's case.
  startedFuture.wait();
  call.request_stop();
  render.join();
  ASSERT_TRUE(outcome);
  EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
}

TEST(RenderDeadline, CancelledBeforeTheRaceStartsNothing) {
  std::stop_source call;
  call.request_stop();
  ScopedStopToken token(call.get_token());
  std::atomic<bool> ran{false};
  EXPECT_THROW(VideoRenderDeadline::startingNow(60s).run("loading source video metadata", [&ran] { ran = true; }),
               CancellationError);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
}

TEST(RenderDeadline, RaceResolvesOnce) {
  VideoDeadlineRace<int> race;
  race.resolve(1);
  race.resolve(std::make_exception_ptr(std::runtime_error("late")));
  race.cancel();
  EXPECT_TRUE(race.operationToken().stop_requested());
  // The deadline passed here is already due, yet the first outcome, 1, wins over it, the later
  // exception and the cancellation.
  EXPECT_EQ(race.await(BootClock::now(), "phase", std::stop_token()), 1);
}

TEST(RenderDeadline, RestartMovesTheDeadlineAWindowAhead) {
  auto deadline = VideoRenderDeadline::startingNow(0s);
  EXPECT_THROW(deadline.check("encoding video frames"), VideoStylerFailure);
  deadline.restart();  // a zero window stays spent
  EXPECT_THROW(deadline.check("encoding video frames"), VideoStylerFailure);

  auto stall = VideoRenderDeadline::startingNow(90s);
  // Only the instant is moved; the 90 s window is kept apart from it, so restart() lands about 90
  // s from now. Comparing with 80 s leaves 10 s of slack for a slow machine.
  stall.instant = BootClock::now() - 1s;  // as if the window had passed without progress
  EXPECT_THROW(stall.check("encoding video frames"), VideoStylerFailure);
  stall.restart();
  EXPECT_NO_THROW(stall.check("encoding video frames"));
  EXPECT_GT(stall.instant, BootClock::now() + 80s);
}
