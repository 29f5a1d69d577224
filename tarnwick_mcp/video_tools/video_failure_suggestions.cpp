/*
 * Maps a render failure to advice for the caller and to whether a retry makes sense. A
 * VideoStylerFailure is first checked for damage in the source and for read errors outside it, and
 * only then judged by its kind through the second overload. Each path returns exactly one
 * sentence.
 */
#include "tarnwick_mcp/video_tools/video_failure_suggestions.h"

namespace tarnwick {

std::vector<std::string> videoFailureSuggestions(const VideoStylerFailure& failure) {
  // Damage is tested before the kind, because the advice for the kind could suggest a retry that a
  // broken file can never pass.
  if (failure.sourceDamage()) {
    return {"The source file itself is cut short or damaged: copy or export the recording again, or trim it to end "
            "before the time named; retrying the same file cannot help."};
  }
  if (failure.sourceReadFailed()) {
    return {"Reading the source failed outside the file itself (a drive or network share that went away, or the "
            "system out of memory or file handles): check that the source is reachable and retry."};
  }
  return videoFailureSuggestions(failure.kind());
}

// Only damage in the source rules a retry out; a read that failed because a drive went away stays
// retryable.
bool videoFailureRetryable(const VideoStylerFailure& failure) { return !failure.sourceDamage().has_value(); }

std::vector<std::string> videoFailureSuggestions(VideoStylerFailure::Kind kind) {
  using K = VideoStylerFailure::Kind;
  // Kinds without a case of their own fall to the default, which suggests a smaller render or more
  // disk space.
  switch (kind) {
    case K::sourceMissing:
      return {"Pass an existing MP4/MOV path, or call start_video_recording then stop_video_recording first."};
    case K::outputDirectoryUnavailable: return {"Pass output_dir or output_path in a writable local directory."};
    case K::noVideoTrack: return {"Use a simulator recording MP4 or another local video file with a video track."};
    case K::invalidDuration:
    case K::noFramesRead: return {"Retry with a slightly longer recording after the simulator has visibly updated."};
    case K::readerStartFailed:
    case K::unsupportedCodec:
      return {"Try a raw simulator MP4 from stop_video_recording, or transcode the source to H.264 MP4 first."};
    case K::outputBusy: return {"Wait for the active render to finish, or retry with a different output_path."};
    case K::outputLockFailed: return {"Choose a writable output_path in a local directory and retry."};
    case K::outputPublishFailed: return {"Choose a writable output_path on the same local volume and retry."};
    case K::invalidEditPlan:
      return {"Check trim_start/trim_end, keep speed_ranges non-overlapping, and keep video_slices in ascending source order."};
    default: return {"Retry with max_dimension=1200 or choose a writable output_path with enough disk space."};
  }
}

}  // namespace tarnwick
