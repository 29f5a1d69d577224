/*
 * Runs the video reader or the sampler over a file and reduces each picture to its time and a
 * pixel hash. A media failure becomes text beside the frames gathered before it, so two runs can
 * be compared as plain values. The two sampling entry points share one loop and differ only in
 * whether the next time is passed along.
 */
#include "tests/helpers/reader_runs.h"

#include <string_view>

#include "platform/video/media_framework_error.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/pixel_hash.h"

namespace tarnwick::fixtures {

ReaderAnswer readFrames(const std::filesystem::path& path, std::optional<video::TimeSpan> range, int decoderThreads) {
  // No range becomes an empty list, which the other overload takes as no restriction.
  return readFrames(path, range ? std::vector{*range} : std::vector<video::TimeSpan>{}, decoderThreads);
}

ReaderAnswer readFrames(const std::filesystem::path& path, const std::vector<video::TimeSpan>& ranges,
                        int decoderThreads) {
  ReaderAnswer run;
  try {
    VideoFrameReader reader(path.string(), 0, decoderThreads);
    if (!ranges.empty()) reader.restrictToRanges(ranges);
    if (reader.startReading()) {
      while (const auto sample = reader.copyNextSample()) {
        if (!sample->hasImage) continue;
        // The image is held first, then viewed and hashed before the next sample is copied, so no
        // view is kept across samples.
        reader.holdLastSampleImage();
        const image::ConstPixelsView view = reader.heldImage();
        run.frames.push_back({sample->presentationTime, hashPixels(view.data, view.width, view.height, view.stride)});
      }
    }
    // The loop ends both at the end of the file and on a failure, so the status decides which it
    // was. A start that returned false is judged here too.
    if (reader.status() != VideoReaderStatus::completed) run.error = reader.errorText().value_or("failed");
  } catch (const video::MediaFrameworkError& error) {
    run.error = error.what();
  }
  return run;
}

namespace {

ReaderAnswer sample(const std::filesystem::path& path, const std::vector<double>& times, double tolerance,
                    int decoderThreads, bool toldNext) {
  ReaderAnswer run;
  try {
    video::VideoFrameSampler sampler(path, {}, decoderThreads);
    for (std::size_t i = 0; i < times.size(); ++i) {
      // For times 1, 2 and 5 the calls are told 2, 5 and nothing, as the last has no follower.
      const std::optional<double> next = toldNext && i + 1 < times.size() ? std::optional(times[i + 1]) : std::nullopt;
      const auto frame = sampler.frameNear(times[i], tolerance, next);
      run.frames.push_back(
          {frame.time, hashPixels(frame.image.data(), frame.image.width(), frame.image.height(), frame.image.stride())});
    }
  } catch (const video::MediaFrameworkError& error) {
    // The throw ends the loop, so the frames cover just the times before the one that failed.
    run.error = error.what();
  }
  return run;
}

}  // namespace

ReaderAnswer sampleFrames(const std::filesystem::path& path, const std::vector<double>& times, double tolerance,
                          int decoderThreads) {
  return sample(path, times, tolerance, decoderThreads, false);
}

ReaderAnswer sampleFramesInTurn(const std::filesystem::path& path, const std::vector<double>& times, double tolerance,
                                int decoderThreads) {
  return sample(path, times, tolerance, decoderThreads, true);
}

std::optional<double> damagedAtNamed(const std::optional<std::string>& error) {
  constexpr std::string_view kAt = " is damaged at ";
  if (!error) return std::nullopt;
  const std::size_t at = error->find(kAt);
  if (at == std::string::npos) return std::nullopt;
  // The conversion stops at the first character that cannot belong to a number, so "2.33 s: ..."
  // gives 2.33.
  return std::stod(error->substr(at + kAt.size()));
}

}  // namespace tarnwick::fixtures
