#pragma once
// The error kinds of the FFmpeg readers and writers, apart from FFmpeg itself, so that the tools can tell them apart
// without FFmpeg's headers.
#include <stdexcept>
#include <string>

namespace tarnwick::video {

// A failure reported by FFmpeg (the media framework error): its message is FFmpeg's own text for the error code,
// so callers can pass it through unchanged.
class MediaFrameworkError : public std::runtime_error {
 public:
  // `code` is FFmpeg's negative error code; the message is its av_strerror text.
  explicit MediaFrameworkError(int code);
  // A failure FFmpeg reports without a code (an allocation or a lookup returning nothing).
  explicit MediaFrameworkError(const std::string& message);
  // FFmpeg's code with a message of the caller's (one that names the file, say).
  MediaFrameworkError(int code, const std::string& message);
  int code() const { return code_; }

 private:
  int code_;  // 0 when the failure had no FFmpeg code
};

// A file that does not open as a video at all (garbage, an empty file, one this user may not read): trying the
// same file again cannot help.
class UnreadableSourceError : public MediaFrameworkError {
 public:
  using MediaFrameworkError::MediaFrameworkError;
};

}  // namespace tarnwick::video
