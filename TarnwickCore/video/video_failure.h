#pragma once
// The failure of a styled video render: 17 cases, each with its code and English description (what()).
#include <optional>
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
  // A failure caused by the source file's own data (cut short or damaged), which no retry can mend. `damage` is the
  // reader's sentence naming the file and the time; a failure that reads no frame at all adds it to its message.
  static VideoStylerFailure fromDamagedSource(Kind kind, std::string detail, std::string damage);
  // A failure to read the source that lies outside the file (a dropped mount, no memory or file handles left),
  // which a retry may mend.
  static VideoStylerFailure fromSourceReadError(Kind kind, std::string detail);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The snake_case error code of the case.
  std::string code() const;
  std::string errorDescription() const { return what(); }
  const std::optional<std::string>& sourceDamage() const { return sourceDamage_; }
  bool sourceReadFailed() const { return sourceReadFailed_; }

  static std::string codeFor(Kind kind);
  static std::string descriptionFor(Kind kind, const std::string& detail);

 private:
  VideoStylerFailure(Kind kind, std::string detail, std::string description, std::string damage);

  Kind kind_;
  std::string detail_;
  std::optional<std::string> sourceDamage_;
  bool sourceReadFailed_ = false;
};

}  // namespace tarnwick
