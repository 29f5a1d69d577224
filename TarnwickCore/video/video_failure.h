#pragma once
// The failure of a styled video render: 17 cases, each with its code and English description (what()).
#include <stdexcept>
#include <string>

namespace tarnwick {

class VideoStylerFailure : public std::runtime_error {
 public:
  enum class Kind {
    sourceMissing,
    outputDirectoryUnavailable,
    noVideoTrack,
    invalidDuration,
    readerStartFailed,
    writerStartFailed,
    unsupportedCodec,
    noFramesRead,
    appendFailed,
    writerFailed,
    writerTimedOut,
    renderTimedOut,
    outputBusy,
    outputLockFailed,
    outputPublishFailed,
    invalidEditPlan,
    pixelBufferAllocationFailed,
  };

  VideoStylerFailure(Kind kind, std::string detail = {});

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The snake_case error code of the case.
  std::string code() const;
  std::string errorDescription() const { return what(); }

  static std::string codeFor(Kind kind);
  static std::string descriptionFor(Kind kind, const std::string& detail);

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace tarnwick
