/*
 * Reads a video's metadata and writes sampled frames as PNG files, in one pass through inspect.
 * The source is checked, opened and given a duration before the output folder is touched, so a
 * failure up to there leaves nothing on disk. From then on a cleanup guard on the stack watches
 * for an exception and removes what was written. Sample times come from the duration, file names
 * from the time of the frame found. A stop request surfaces as CancellationError, even where the
 * sampler reports it as a media error.
 */
#include "TarnwickCore/video/video_inspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stop_token>

#include "platform/image/image_io.h"
#include "platform/util/cancellation.h"
#include "platform/util/number_format.h"
#include "platform/util/progress.h"
#include "platform/video/video_frame_sampler.h"

namespace tarnwick::VideoInspector {
namespace {

// Unicode code points of Mac OS Roman's upper half (0x80...0xFF); the lower half is ASCII.
constexpr std::array<char32_t, 128> kMacRomanUpperHalf = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Writes one to three bytes; no four-byte form is needed because the largest value in the table
// above is 0xFB02. For example, 0x2020 becomes E2 80 A0.
void appendUTF8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Rejects a missing, zero, negative, infinite or NaN duration, so that the next source of a
// duration gets its turn.
bool usable(std::optional<double> seconds) { return seconds && std::isfinite(*seconds) && *seconds > 0; }

// A pause after each written frame, so tests can stop an inspection half way; none unless the setting is a
// positive whole number of milliseconds.
std::chrono::milliseconds framePause() {
  const char* value = std::getenv("TARNWICK_VIDEO_INSPECTION_FRAME_PAUSE_MS");
  if (!value || !*value) return {};
  char* end = nullptr;
  const long long milliseconds = std::strtoll(value, &end, 10);
  // The whole text must be a number: "250" pauses for 250 ms, while "250ms" leaves end on the "m"
  // and gives no pause.
  return *end == '\0' && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : std::chrono::milliseconds{};
}

// Removes what an inspection wrote when it fails or is stopped, since its answer then lists no frame: the whole
// frame folder when the inspection made it, else only the frames written now.
class FailedInspectionCleanup {
 public:
  FailedInspectionCleanup(std::filesystem::path folder, bool made) : folder_(std::move(folder)), made_(made) {}
  FailedInspectionCleanup(const FailedInspectionCleanup&) = delete;
  FailedInspectionCleanup& operator=(const FailedInspectionCleanup&) = delete;
  ~FailedInspectionCleanup() {
    // An exception is unwinding through the guard only if more are in flight now than at its
    // construction. Comparing counts, not testing for zero, keeps this right when an inspection
    // runs inside a destructor during some other unwinding.
    if (std::uncaught_exceptions() <= uncaught_) return;
    // The error_code overloads report file errors without throwing; an exception leaving a
    // destructor during unwinding would end the process.
    std::error_code ignored;
    if (made_) {
      std::filesystem::remove_all(folder_, ignored);
      return;
    }
    for (const auto& file : files_) std::filesystem::remove(file, ignored);
  }
  void wrote(const std::filesystem::path& file) { files_.push_back(file); }

 private:
  std::filesystem::path folder_;
  bool made_;
  int uncaught_ = std::uncaught_exceptions();  // unwinding past this many means the inspection failed
  std::vector<std::filesystem::path> files_;
};

// A file whose header declares no duration lasts as long as its packets do.
std::optional<double> readPacketsEnd(video::VideoFrameSampler& sampler, const std::stop_token& stop) {
  try {
    return sampler.packetsEnd();
  } catch (const video::MediaFrameworkError&) {
    // A stop makes the read fail like a real media error, so the token decides which of the two
    // the caller sees.
    if (stop.stop_requested()) throw CancellationError();
    throw;
  }
}

}  // namespace

Failure Failure::sourceMissing(const std::string& path) {
  return {Kind::sourceMissing, "Source video does not exist at " + path + "."};
}
Failure Failure::sourceNotRegularFile(const std::string& path) {
  return {Kind::sourceNotRegularFile, "Source video at " + path +
                                          " is not a regular file; a folder, FIFO, socket or device cannot be inspected."};
}
Failure Failure::noVideoTrack(const std::string& path) {
  return {Kind::noVideoTrack, "No video track was found in " + path + "."};
}
Failure Failure::invalidDuration(const std::string& path) {
  return {Kind::invalidDuration, "Could not determine a finite video duration for " + path + "."};
}
Failure Failure::outputDirectoryUnavailable(const std::string& path) {
  return {Kind::outputDirectoryUnavailable, "Could not create the video inspection directory at " + path + "."};
}
Failure Failure::frameGenerationFailed(double requestedTime, const std::string& detail) {
  return {Kind::frameGenerationFailed,
          "Could not sample the video near " + fixedNumberText(requestedTime, 2) + " seconds. " + detail};
}
Failure Failure::frameWriteFailed(const std::string& path) {
  return {Kind::frameWriteFailed, "Could not write a sampled video frame to " + path + "."};
}

// Four samples of a 10 s video fall at 1.25, 3.75, 6.25 and 8.75 s. The upper bound matters once
// half a slice is under 1 ms: with 10,000 samples of the same video the last midpoint, 9.9995, is
// pulled back to 9.999.
std::vector<double> inspectionSampleTimes(std::int64_t count, double duration) {
  std::vector<double> times;
  if (count <= 0) return times;
  times.reserve(static_cast<std::size_t>(count));
  const double latest = std::max(duration - 0.001, 0.0);
  for (std::int64_t j = 0; j < count; ++j) {
    times.push_back(std::min(latest, std::max((j + 0.5) / static_cast<double>(count) * duration, 0.0)));
  }
  return times;
}

// Index 3 at 7.5 s gives "frame-03-007.50s.png". Padding sets a minimum width and cuts nothing,
// and the index keeps names distinct when two samples land on the same frame time.
std::string sampleFrameFileName(int oneBasedIndex, double actualTime) {
  std::string index = std::to_string(oneBasedIndex);
  if (index.size() < 2) index.insert(0, 2 - index.size(), '0');
  std::string seconds = fixedNumberText(std::max(actualTime, 0.0), 2);
  if (seconds.size() < 6) seconds.insert(0, 6 - seconds.size(), '0');
  return "frame-" + index + "-" + seconds + "s.png";
}

// Reads the lowest byte first, the reverse of fourCCString: 0x31637661 gives "avc1". The result
// has four characters but may be longer in bytes, since those from 0x80 up take two or three in
// UTF-8.
std::optional<std::string> codecText(std::uint32_t codecTag) {
  if (codecTag == 0) return std::nullopt;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(codecTag >> (8 * i));
    appendUTF8(text, byte < 0x80 ? char32_t{byte} : kMacRomanUpperHalf[byte - 0x80]);
  }
  return text;
}

Result inspect(const std::filesystem::path& source, std::int64_t sampleCount, double maxDimension,
               const std::filesystem::path& outputDirectory, Statistics* statistics) {
  const std::string sourcePath = source.string();
  struct stat status {};
  if (::stat(sourcePath.c_str(), &status) != 0) throw Failure::sourceMissing(sourcePath);
  // stat follows symbolic links, so a link to a regular file passes.
  if (!S_ISREG(status.st_mode)) throw Failure::sourceNotRegularFile(sourcePath);

  const std::stop_token stop = currentStopToken();
  // The optional lets the sampler be constructed inside the try block and outlive it.
  std::optional<video::VideoFrameSampler> opened;
  try {
    opened.emplace(source, stop);
  } catch (const video::MediaFrameworkError&) {
    // FFmpeg reports a stop as a read error; the caller learns it as a cancellation.
    if (stop.stop_requested()) throw CancellationError();
    throw;
  }
  video::VideoFrameSampler& sampler = *opened;
  if (!sampler.hasVideoTrack()) throw Failure::noVideoTrack(sourcePath);
  const video::VideoTrackDescription& track = sampler.videoTrack();

  // The first usable value wins, and the packets are consulted only when neither declared duration
  // will do.
  double duration = 0;
  if (auto container = sampler.containerDuration(); usable(container)) {
    duration = *container;
  } else if (usable(track.duration)) {
    duration = *track.duration;
  } else if (auto packetsEnd = readPacketsEnd(sampler, stop); usable(packetsEnd)) {
    duration = *packetsEnd;
  } else {
    throw Failure::invalidDuration(sourcePath);
  }

  // Last check for a stop before anything is created on disk.
  throwIfCancelled();
  std::error_code folderError;
  const std::filesystem::path folder = std::filesystem::absolute(outputDirectory, folderError);
  // Must be asked before create_directories, because the answer decides whether cleanup may delete
  // the whole folder or just this call's files.
  const bool folderExisted = std::filesystem::exists(folder, folderError);
  std::filesystem::create_directories(folder, folderError);
  if (folderError || !std::filesystem::is_directory(folder, folderError)) {
    throw Failure::outputDirectoryUnavailable(outputDirectory.string());
  }
  FailedInspectionCleanup cleanup(folder, !folderExisted);

  Result result;
  result.sourcePath = sourcePath;
  result.duration = duration;
  // With a and d both zero the transform swaps the axes, as a turn by 90 or 270 degrees does, so a
  // track coded 1920 x 1080 is reported as 1080 x 1920.
  const bool quarterTurn = track.preferredTransform.a == 0 && track.preferredTransform.d == 0;
  const double naturalWidth = std::abs(static_cast<double>(track.codedWidth));
  const double naturalHeight = std::abs(static_cast<double>(track.codedHeight));
  result.width = std::llround(quarterTurn ? naturalHeight : naturalWidth);
  result.height = std::llround(quarterTurn ? naturalWidth : naturalHeight);
  result.nominalFrameRate = static_cast<double>(track.nominalFrameRate);
  result.codec = codecText(track.codecTag);
  result.hasAudio = sampler.hasAudioTrack();
  struct stat fileStatus {};
  // If the file can no longer be examined here, the size becomes 0 and the inspection goes on.
  result.fileSizeBytes =
      ::stat(sourcePath.c_str(), &fileStatus) == 0 ? static_cast<std::int64_t>(fileStatus.st_size) : 0;

  const std::vector<double> times = inspectionSampleTimes(sampleCount, duration);
  // A metadata-only call ends here, with the folder already made and statistics untouched.
  if (times.empty()) return result;
  // Side lengths far past any real frame only mean "no scaling".
  sampler.setMaximumSide(maxDimension >= 1 ? static_cast<int>(std::min(std::floor(maxDimension), 1e6)) : 1);
  sampler.spreadOverWholeTimeline();
  const std::chrono::milliseconds pause = framePause();
  for (std::size_t i = 0; i < times.size(); ++i) {
    throwIfCancelled();
    const double requested = times[i];
    std::optional<double> next;
    if (i + 1 < times.size()) next = times[i + 1];
    double actual = 0;
    const Image* image = nullptr;
    try {
      auto frame = sampler.frameNear(requested, kFrameTimeTolerance, next);
      actual = frame.time;
      image = &frame.image;
    } catch (const video::MediaFrameworkError& error) {
      // Set before either throw, so the count reaches the caller for a failed or stopped run too.
      if (statistics) statistics->decodedFrames = sampler.decodedFrameCount();
      if (stop.stop_requested()) throw CancellationError();
      throw Failure::frameGenerationFailed(requested, error.what());
    }
    // Named after the time of the frame found, which may differ from the requested time.
    const std::filesystem::path file = folder / sampleFrameFileName(static_cast<int>(i) + 1, actual);
    try {
      writePNG(*image, file);
    } catch (const std::exception&) {
      throw Failure::frameWriteFailed(file.string());
    }
    // Recorded as soon as it is written, so a stop noticed at the next check removes this file as
    // well.
    cleanup.wrote(file);
    result.samples.push_back({requested, actual, file.string(), image->width(), image->height()});
    reportProgress(static_cast<double>(i + 1), static_cast<double>(times.size()),
                   "Sampled " + std::to_string(i + 1) + " of " + std::to_string(times.size()) + " frames");
    // The result of the sleep is not needed: a stop during it is caught at the top of the loop or,
    // after the last frame, by the check below.
    if (pause.count() > 0) sleepFor(pause, stop);
  }
  // A stop that arrives after the last frame still cancels the call, and cleanup then removes the
  // frames.
  throwIfCancelled();
  if (statistics) statistics->decodedFrames = sampler.decodedFrameCount();
  return result;
}

}  // namespace tarnwick::VideoInspector
