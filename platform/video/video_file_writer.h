#pragma once
// Encodes 4:2:0 frames into an H.264 MP4 behind its producer. The producer takes a free buffer from a fixed pool,
// fills it (BT.709, limited range, as the file is tagged) and appends it with its frame index; an encoder thread
// encodes it with libx264 and muxes it, then returns the buffer. "Ready for more data" means a buffer is free. The
// MP4 muxer is used whatever the file's extension, with the index moved to the front.
//
// The encoder thread owns the FFmpeg contexts: cancelWriting() never waits for it, and a stuck encoder is left to
// end on its own while the writer object goes away.
#include "platform/image/warp.h"
#include "platform/video/video_writer_control.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

struct VideoWriterSettings {
  int width = 0;   // even
  int height = 0;  // even
  int frameRate = 30;
  std::int64_t averageBitRate = 0;
  std::string x264Preset = "veryfast";
  int bufferCount = 3;
  int encoderThreads = 0;  // 0: x264 decides
};

// The x264 preset of TARNWICK_VIDEO_X264_PRESET: a known preset name, else "veryfast" (an unknown name is
// reported once on stderr).
std::string configuredX264Preset();

class VideoFileWriter final : public VideoFrameSink {
 public:
  // Creates the file and the muxer; throws video::MediaFrameworkError with FFmpeg's text.
  VideoFileWriter(const std::string& path, const VideoWriterSettings& settings);
  ~VideoFileWriter() override;
  VideoFileWriter(const VideoFileWriter&) = delete;
  VideoFileWriter& operator=(const VideoFileWriter&) = delete;

  // Opens the encoder, writes the header and starts the encoder thread; false (with errorText) when it cannot.
  bool startWriting() override;

  // A free buffer of the output size, or an empty view when none is free (or the writer is not writing). The
  // buffer belongs to the caller until appended.
  image::YUV420View dequeueBuffer() override;
  // Hands the buffer last dequeued to the encoder as frame `frameIndex` (time frameIndex / frameRate). False when
  // the writer is not writing.
  bool appendBuffer(std::int64_t frameIndex) override;
  // No more frames follow; finishWriting then flushes the encoder and completes the file.
  void markAsFinished() override;

  bool isReadyForMoreMediaData() const override;
  VideoWriterStatus status() const override;
  std::optional<std::string> errorText() const override;
  void finishWriting() override;
  void cancelWriting() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick
