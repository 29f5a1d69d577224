/*
 * Checks how an exception thrown in a tool becomes the failure shown to the caller: a code, a
 * message, suggestions and a retryable flag. Each error is wrapped in an exception_ptr and passed
 * to makeToolFailure, which picks the result by the type it holds. Errors with no mapping of their
 * own end up as unexpected_error, while a cancellation passes through as an exception.
 */
#include "tarnwick_mcp/server/failure_mapping.h"

#include "TarnwickCore/simulator/simctl_error.h"
#include "TarnwickCore/video/video_failure.h"
#include "platform/util/cancellation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tarnwick {
namespace {

// Takes the error by its concrete type, because make_exception_ptr stores the static type of its
// argument; passed as a base class, the error would be sliced and matched to the wrong row.
template <class E>
std::exception_ptr ptr(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(FailureMapping, EveryRow) {
  using VF = VideoStylerFailure;
  // Shared by the three rows for a writer timeout, a render timeout and a failed pixel buffer
  // allocation.
  const std::string retry1200 = "Retry with max_dimension=1200 or choose a writable output_path with enough disk space.";
  struct Case {
    std::exception_ptr error;
    // An empty suggestion means that the failure must carry no suggestions at all, not one blank
    // string.
    std::string code, message, suggestion;
    bool retryable;
  };
  // The first row already carries its own code, message and retryable flag, which must come
  // through unchanged; it is the only one here that can't be retried. An ambiguous window with no
  // names still gives a full message, ending in "target: .". The filesystem row takes its expected
  // message from what() on an identical error, since that wording differs between standard
  // libraries. The last two rows show that the generic code still keeps the original message.
  const Case cases[] = {
      {ptr(TarnwickMCPError("invalid_x", "x is bad.", {}, false)), "invalid_x", "x is bad.", "", false},
      {ptr(SimulatorHostInputError::simulatorWindowNotFound("No window.")), "simulator_window_not_found", "No window.",
       "Open Simulator, make sure the target device window is visible, and pass udid if more than one simulator is booted.", true},
      {ptr(SimulatorHostInputError::simulatorWindowAmbiguous({"A", "B"})), "simulator_window_ambiguous",
       "Multiple Simulator windows matched the target: A, B.", "Pass udid for the simulator window to control.", true},
      {ptr(SimulatorHostInputError::simulatorWindowAmbiguous({})), "simulator_window_ambiguous",
       "Multiple Simulator windows matched the target: .", "Pass udid for the simulator window to control.", true},
      {ptr(SimulatorHostInputError::contentRectUnavailable("No rect.")), "content_rect_unavailable", "No rect.",
       "Make sure the Simulator window is visible and not minimized, then retry.", true},
      {ptr(SimulatorHostInputError::textInputFailed("Typing failed.")), "typing_failed", "Typing failed.",
       "Retry with the Simulator window frontmost, or pass input_x/input_y to target the text field explicitly.", true},
      {ptr(SimulatorHostInputError::accessibilityNotTrusted()), "accessibility_not_trusted",
       "Tarnwick MCP is not trusted for Accessibility input, so it cannot tap or type in Simulator.",
       "Grant Accessibility permission to the terminal/Codex process launching tarnwick-mcp, then retry.", true},
      {ptr(SimctlError::commandFailed("exit 1")), "simctl_command_failed", "simctl failed: exit 1",
       "Run health_check and retry with an explicit udid.", true},
      {ptr(SimctlError::multipleBootedDevices({{"U1", "iPhone A", "Booted", "iOS 18.0", {}, {}},
                                               {"U2", "iPhone B", "Booted", "iOS 18.0", {}, {}}})),
       "multiple_booted_simulators",
       "Multiple booted simulators \u2014 pass a udid. Booted: iPhone A (U1), iPhone B (U2)",
       "Pass udid for the simulator to use.", true},
      {ptr(SimctlError::bootTimedOut("U1")), "simulator_boot_timeout",
       "Timed out waiting for simulator U1 to finish booting.", "Wait for the simulator to finish booting, then retry.", true},
      {ptr(SimctlError::appNotInstalled("com.x.app", "U1")), "app_not_installed",
       "com.x.app is not installed on simulator U1.",
       "Install the app on the target simulator or pass a different bundle_id.", true},
      {ptr(SimctlError::noBootedDevices()), "no_booted_simulator",
       "No booted simulators. Boot one with `xcrun simctl boot <udid>` or from the Simulator app.",
       "Boot an iOS Simulator from Xcode/Simulator and retry.", true},
      {ptr(VF(VF::Kind::writerTimedOut, "finishing")), "video_writer_timeout",
       "Styled MP4 writer timed out while finishing.", retry1200, true},
      {ptr(VF(VF::Kind::renderTimedOut, "encoding")), "video_render_timeout",
       "Styled video render exceeded its overall deadline while encoding.", retry1200, true},
      {ptr(VF(VF::Kind::sourceMissing, "/a.mp4")), "source_video_not_found", "Source video does not exist at /a.mp4.",
       "Pass an existing MP4/MOV path, or call start_video_recording then stop_video_recording first.", true},
      {ptr(VF(VF::Kind::pixelBufferAllocationFailed)), "pixel_buffer_allocation_failed",
       "Could not allocate an output pixel buffer.", retry1200, true},
      {ptr(VF(VF::Kind::invalidEditPlan, "Bad.")), "invalid_video_edit_plan", "Video edit plan is invalid. Bad.",
       "Check trim_start/trim_end, keep speed_ranges non-overlapping, and keep video_slices in ascending source order.", true},
      {ptr(std::filesystem::filesystem_error("cannot open", std::error_code(2, std::generic_category()))),
       "unexpected_error", std::filesystem::filesystem_error("cannot open", std::error_code(2, std::generic_category())).what(),
       "Run health_check, then retry with an explicit simulator UDID and output path.", true},
      {ptr(std::runtime_error("boom")), "unexpected_error", "boom",
       "Run health_check, then retry with an explicit simulator UDID and output path.", true},
  };
  // The code is checked first and then printed with the other checks, so a failing row can be
  // found in the table.
  for (const auto& c : cases) {
    ToolFailure f = makeToolFailure(c.error);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.message, c.message) << c.code;
    if (c.suggestion.empty()) {
      EXPECT_TRUE(f.suggestions.empty()) << c.code;
    } else {
      EXPECT_EQ(f.suggestions, std::vector<std::string>{c.suggestion}) << c.code;
    }
    EXPECT_EQ(f.retryable, c.retryable) << c.code;
  }
}

// Walks the enum by number, which relies on its values running from 0 without gaps and on
// pixelBufferAllocationFailed being the last. A kind added after that one would not be visited
// until the bound is moved.
TEST(FailureMapping, EveryVideoFailureKeepsItsOwnCode) {
  for (int k = 0; k <= static_cast<int>(VideoStylerFailure::Kind::pixelBufferAllocationFailed); ++k) {
    VideoStylerFailure failure(static_cast<VideoStylerFailure::Kind>(k), "d");
    ToolFailure f = makeToolFailure(std::make_exception_ptr(failure));
    // The expected values come from the failure object itself, so this proves that the mapping
    // passes them on, not that their wording is right. The wording of selected kinds is pinned in
    // EveryRow.
    EXPECT_EQ(f.code, failure.code());
    EXPECT_EQ(f.message, failure.what());
    // Exactly one suggestion is required, so a new kind needs advice of its own or a shared text.
    EXPECT_EQ(f.suggestions.size(), 1u);
    EXPECT_TRUE(f.retryable);
  }
}

// A cancelled call is not a tool failure. The error is thrown again with its type intact, so code
// above can still tell it apart; turning it into unexpected_error would invite the client to retry
// work that was stopped on purpose.
TEST(FailureMapping, CancellationIsNotMapped) {
  EXPECT_THROW(makeToolFailure(std::make_exception_ptr(CancellationError())), CancellationError);
}

}  // namespace
}  // namespace tarnwick
