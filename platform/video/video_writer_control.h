#pragma once
// What the render's two encoder waits see of a writer: readiness for another frame, its status with its error
// text, and the two requests (finish, cancel). The FFmpeg writer implements it; tests use a double.
#include "platform/image/yuv_conversion.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// The writer's states, numbered as the waits and the failure texts report them.
enum class VideoWriterStatus : int { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

class VideoWriterControl {
 public:
  virtual ~VideoWriterControl() = default;
  // True when the writer takes another frame now.
  virtual bool isReadyForMoreMediaData() const = 0;
  virtual VideoWriterStatus status() const = 0;
  // The text of the error that failed the writer; absent when it has none.
  virtual std::optional<std::string> errorText() const = 0;
  // Asks the writer to finish the file; returns at once, completion shows in status().
  virtual void finishWriting() = 0;
  // Stops writing and leaves the file unfinished; never blocks on the encoder.
  virtual void cancelWriting() = 0;
};

// A writer that takes frames: 4:2:0 buffers come from its own fixed pool and are handed back with their frame index.
class VideoFrameSink : public VideoWriterControl {
 public:
  // Starts the encoder; false (with errorText) when it cannot.
  virtual bool startWriting() = 0;
  // A free buffer of the output size, or an empty view when none is free.
  virtual image::YUV420View dequeueBuffer() = 0;
  // Hands the buffer last dequeued to the encoder as frame `frameIndex`; false when the writer refuses it.
  virtual bool appendBuffer(std::int64_t frameIndex) = 0;
  // No more frames follow.
  virtual void markAsFinished() = 0;
};

}  // namespace tarnwick
