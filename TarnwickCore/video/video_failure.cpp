/*
 * Builds the exception a styled render throws from a failure kind and a detail string. Two
 * parallel switches turn the kind into a code and an English sentence; the sentence is fixed at
 * construction because std::runtime_error takes its text there, while the code is looked up on
 * request. The two factories go through the constructors and add what a caller needs to decide
 * about a retry: the reader's damage sentence, or a flag that the read itself failed.
 */
#include "TarnwickCore/video/video_failure.h"

namespace tarnwick {

// The base class is initialised first, so descriptionFor reads detail before the last initializer
// moves it away.
VideoStylerFailure::VideoStylerFailure(Kind kind, std::string detail)
    : std::runtime_error(descriptionFor(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

VideoStylerFailure::VideoStylerFailure(Kind kind, std::string detail, std::string description, std::string damage)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)), sourceDamage_(std::move(damage)) {}

// The description is built before detail and damage are moved. For noFramesRead with detail
// "a.mp4" the message is "No video frames could be read from a.mp4." followed by a space and the
// damage sentence; other kinds keep their usual message and carry the damage in sourceDamage()
// alone.
VideoStylerFailure VideoStylerFailure::fromDamagedSource(Kind kind, std::string detail, std::string damage) {
  std::string description = descriptionFor(kind, detail);
  if (kind == Kind::noFramesRead) description += " " + damage;
  return VideoStylerFailure(kind, std::move(detail), std::move(description), std::move(damage));
}

VideoStylerFailure VideoStylerFailure::fromSourceReadError(Kind kind, std::string detail) {
  VideoStylerFailure failure(kind, std::move(detail));
  // The message stays that of the plain constructor, so this flag is what tells the two apart.
  failure.sourceReadFailed_ = true;
  return failure;
}

std::string VideoStylerFailure::code() const { return codeFor(kind_); }

std::string VideoStylerFailure::codeFor(Kind kind) {
  switch (kind) {
    case Kind::sourceMissing: return "source_video_not_found";
    case Kind::outputDirectoryUnavailable: return "output_directory_unavailable";
    case Kind::noVideoTrack: return "no_video_track";
    case Kind::invalidDuration: return "invalid_video_duration";
    case Kind::readerStartFailed: return "video_reader_start_failed";
    case Kind::writerStartFailed: return "video_writer_start_failed";
    case Kind::unsupportedCodec: return "unsupported_codec";
    case Kind::noFramesRead: return "no_video_frames_read";
    case Kind::appendFailed: return "video_append_failed";
    case Kind::writerFailed: return "video_writer_failed";
    case Kind::writerTimedOut: return "video_writer_timeout";
    case Kind::renderTimedOut: return "video_render_timeout";
    case Kind::outputBusy: return "video_output_busy";
    case Kind::outputLockFailed: return "video_output_lock_failed";
    case Kind::outputPublishFailed: return "video_output_publish_failed";
    case Kind::invalidEditPlan: return "invalid_video_edit_plan";
    case Kind::pixelBufferAllocationFailed: return "pixel_buffer_allocation_failed";
  }
  // Reached by a value outside the enumerators; with no default label, a compiler can warn when a
  // new kind lacks its case.
  return "unexpected_error";
}

// The role of d depends on the kind: a path, a phrase that follows "while", or a whole sentence
// placed last, which must bring its own full stop. For example, writerTimedOut with
// kWriterFinishPhase reads "Styled MP4 writer timed out while finalizing the encoded video file."
std::string VideoStylerFailure::descriptionFor(Kind kind, const std::string& d) {
  switch (kind) {
    case Kind::sourceMissing: return "Source video does not exist at " + d + ".";
    case Kind::outputDirectoryUnavailable: return "Output directory is not available: " + d + ".";
    case Kind::noVideoTrack: return "No video track was found in " + d + ".";
    case Kind::invalidDuration: return "Could not determine a finite video duration for " + d + ".";
    case Kind::readerStartFailed: return "Could not start reading the source video. " + d;
    case Kind::writerStartFailed: return "Could not start writing the styled MP4. " + d;
    case Kind::unsupportedCodec:
      return "The source video codec is not supported by AVFoundation in this headless export path: " + d + ".";
    case Kind::noFramesRead: return "No video frames could be read from " + d + ".";
    case Kind::appendFailed: return "Could not append a rendered frame to the styled MP4. " + d;
    case Kind::writerFailed: return "Styled MP4 writer failed. " + d;
    case Kind::writerTimedOut: return "Styled MP4 writer timed out while " + d + ".";
    case Kind::renderTimedOut: return "Styled video render exceeded its overall deadline while " + d + ".";
    case Kind::outputBusy: return "A styled video render is already writing to " + d + ".";
    case Kind::outputLockFailed: return "Could not lock the styled video destination. " + d;
    case Kind::outputPublishFailed: return "Could not publish the completed styled MP4. " + d;
    case Kind::invalidEditPlan: return "Video edit plan is invalid. " + d;
    // The detail is left out of this sentence but can still be read through detail().
    case Kind::pixelBufferAllocationFailed: return "Could not allocate an output pixel buffer.";
  }
  return d;
}

}  // namespace tarnwick
