// Zoom cues through the real render: the frames the render composes for a cue's push-in, taken before the encoder
// so that two renders can be compared pixel for pixel.
#include "TarnwickCore/video/video_styler_render.h"

#include "helpers/drawn_artwork.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/video/video_file_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

using LumaFrames = std::map<std::int64_t, std::vector<std::uint8_t>>;

// The FFmpeg writer that also keeps the luma plane of the frames first ... last as the render composed them.
class LumaCapturingSink : public VideoFrameSink {
 public:
  LumaCapturingSink(const std::string& path, const VideoWriterSettings& settings, std::int64_t first,
                    std::int64_t last, LumaFrames& frames)
      : inner_(path, settings), first_(first), last_(last), frames_(frames) {}
  bool startWriting() override { return inner_.startWriting(); }
  image::YUV420View dequeueBuffer() override { return buffer_ = inner_.dequeueBuffer(); }
  bool appendBuffer(std::int64_t frameIndex) override {
    if (frameIndex >= first_ && frameIndex <= last_ && buffer_.planes[0]) {
      auto& luma = frames_[frameIndex];
      for (int row = 0; row < buffer_.height; ++row) {
        const std::uint8_t* start = buffer_.planes[0] + static_cast<std::ptrdiff_t>(row) * buffer_.strides[0];
        luma.insert(luma.end(), start, start + buffer_.width);
      }
    }
    return inner_.appendBuffer(frameIndex);
  }
  void markAsFinished() override { inner_.markAsFinished(); }
  bool isReadyForMoreMediaData() const override { return inner_.isReadyForMoreMediaData(); }
  VideoWriterStatus status() const override { return inner_.status(); }
  std::optional<std::string> errorText() const override { return inner_.errorText(); }
  void finishWriting() override { inner_.finishWriting(); }
  void cancelWriting() override { inner_.cancelWriting(); }

 private:
  VideoFileWriter inner_;
  std::int64_t first_;
  std::int64_t last_;
  LumaFrames& frames_;
  image::YUV420View buffer_;  // the buffer last dequeued, filled by the time it is appended
};

}  // namespace

// The push-in of a cue shows the same frames whatever is cut or sped up after the cue's end; before, the ramp
// mapped through the edit after the end was used for the push-in too, and a 0.65 s push-in became 0.2 s.
TEST(ZoomCueRender, PushInIsUnchangedByEditsAfterTheCue) {
  fixtures::ScratchFolder folder;
  fixtures::NamedArtwork assets;
  const fs::path from = folder.path() / "src.mp4";
  fixtures::writeVideoFixture(from, {.width = 402, .height = 874, .frameTimes = fixtures::regularFrameTimes(105, 30)});
  // At 30 frames a second the push-in runs from frame 15 to frame 34 (0.5 s to 1.15 s); the hold follows to 60.
  const std::vector<VideoStyler::ZoomCue> cues{{0.5, 2, 2, {0.5, 0.4}, 0.65}};
  constexpr std::int64_t kFirst = 15, kLast = 40;

  const auto render = [&](const std::string& name, const VideoStyler::EditPlan& plan) {
    LumaFrames frames;
    VideoRenderEnvironment environment;
    environment.makeWriter = [&frames, kFirst, kLast](const std::string& path, const VideoWriterSettings& settings) {
      return std::make_unique<LumaCapturingSink>(path, settings, kFirst, kLast, frames);
    };
    const VideoStyler::Options options(std::nullopt, DeviceMockup::iPhone17Pro(), AspectRatioPreset::nineSixteen,
                                       480, 30, cues, {}, plan, UUID::random(), {});
    renderStyledVideo(from, folder.path() / (name + ".mp4"), options, assets, environment);
    return frames;
  };

  const LumaFrames unedited = render("unedited", VideoStyler::EditPlan::identity());
  ASSERT_EQ(unedited.size(), static_cast<std::size_t>(kLast - kFirst + 1));
  VideoStyler::EditPlan cut;
  cut.deleteRanges = {{2.2, 3}};
  VideoStyler::EditPlan fast;
  fast.speedRanges = {{2, 3.5, 4}};
  const struct {
    const char* name;
    VideoStyler::EditPlan plan;
  } cases[] = {{"a cut after the end", cut}, {"4x after the end", fast}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LumaFrames edited = render(c.name, c.plan);
    ASSERT_EQ(edited.size(), unedited.size());
    for (const auto& [index, luma] : unedited) EXPECT_TRUE(edited.at(index) == luma) << "frame " << index;
  }
}
