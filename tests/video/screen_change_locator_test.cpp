// Finding where a recording's picture settled into what it shows later. The fixture frames show their index as
// blocks, so each frame from 0 (000) to 7 (111) differs from the one before: every step is a real change, and the
// screen settles only at the last frame of the window, past 011, 101 and 110 that are one block from the end.
#include "TarnwickCore/video/screen_change_locator.h"

#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

class ScreenChangeLocator : public ::testing::Test {
 protected:
  ScreenChangeLocator() {
    fixtures::VideoFixtureRecipe spec;
    spec.frameTimes = fixtures::regularFrameTimes(8, 10);
    fixtures::writeVideoFixture(video, spec);
  }
  fixtures::ScratchFolder scratch{"tarnwick-screen-change-"};
  fs::path video = scratch / "steps.mp4";
};

TEST_F(ScreenChangeLocator, WhereThePictureSettled) {
  struct Case {
    double from, to;
    std::optional<double> found;
  };
  const Case cases[] = {
      {0, 0.75, 0.7},
      {0.35, 0.65, 0.6},
      {-1, 0.75, 0.7},             // a window before the first frame starts at it
      {0.31, 0.39, std::nullopt},  // one frame only: nothing changed
      {0.5, 0.2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " ... " << c.to);
    const auto found = firstFrameTurningInto(video, c.from, c.to);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << found.value_or(-1);
    if (c.found) {
      EXPECT_NEAR(*found, *c.found, 1e-3);
    }
  }
}

TEST_F(ScreenChangeLocator, AnUnreadableVideoGivesNothing) {
  EXPECT_FALSE(firstFrameTurningInto(scratch / "missing.mp4", 0, 1));
  fixtures::writeFile(scratch / "junk.mp4", "not a video");
  EXPECT_FALSE(firstFrameTurningInto(scratch / "junk.mp4", 0, 1));
}

}  // namespace
}  // namespace tarnwick::testing
