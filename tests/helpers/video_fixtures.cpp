/*
 * Writes small video files whose frames carry their own number as a picture, and reads that number
 * back from a decoded image. A frame is a grid of four by four cells: coloured corners fix the
 * orientation and the other twelve cells hold the index in binary. writeVideoFixture turns the
 * recipe into a text key and lets the cache call FixtureWriter, which draws, encodes and muxes
 * frames with FFmpeg. readFrameIndex is the inverse of cellColours, so the two must agree on grid,
 * colours and bit order.
 */
#include "tests/helpers/video_fixtures.h"

#include "tests/helpers/fixture_cache.h"
#include "tests/helpers/scratch_folder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <stdexcept>
#include <cstring>
#include <sstream>

#include "platform/video/ffmpeg_support.h"

namespace tarnwick::fixtures {
namespace {

using video::checkFFmpeg;

// Components are ints so that the squared differences in readFrameIndex can be taken without
// narrowing.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255},
    kYellow{255, 255, 0};
// Sixteen cells less four corners leave twelve bits, enough for the indices 0 to 4095.
constexpr int kGrid = 4;
// The corner marks in cell order (top left, top right, bottom left, bottom right).
constexpr std::array<int, 4> kCornerCells{0, 3, 12, 15};
// Paired by position with kCornerCells. Both run in ascending cell order, which lets
// readFrameIndex step through the colours with a simple counter.
constexpr std::array<Rgb, 4> kCornerColours{kRed, kGreen, kBlue, kYellow};

bool isCorner(int cell) { return std::ranges::find(kCornerCells, cell) != kCornerCells.end(); }

// The colour of each of the 16 cells for a frame index.
std::array<Rgb, 16> cellColours(int index) {
  // The highest bit goes into the first cell that is not a corner. Index 5 (binary 101) makes
  // cells 11 and 14 white and leaves the other data cells black.
  std::array<Rgb, 16> colours{};
  int bit = 11;
  for (int cell = 0; cell < 16; ++cell) {
    auto corner = std::ranges::find(kCornerCells, cell);
    if (corner != kCornerCells.end()) {
      colours[cell] = kCornerColours[corner - kCornerCells.begin()];
    } else {
      colours[cell] = ((index >> bit) & 1) ? kWhite : kBlack;
      --bit;
    }
  }
  return colours;
}

struct Yuv {
  std::uint8_t y, u, v;
};
// Limited range; BT.601 is what decoders assume for an untagged SD stream, BT.709 for an HD one.
Yuv toYuv(Rgb c, bool bt709) {
  // Rounds and limits before narrowing, so a value just outside 0 to 255 cannot wrap round to the
  // opposite end.
  auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  if (bt709) {
    // Luma is computed on 0 to 255 and then squeezed into 16 to 235, chroma into 16 to 240. White
    // gives 235, 128, 128; pure red gives y 63 and v 240.
    const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return {clamp(16 + 219 * y / 255), clamp(128 + 224 * (c.b - y) / 1.8556 / 255),
            clamp(128 + 224 * (c.r - y) / 1.5748 / 255)};
  }
  return {clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b), clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b),
          clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b)};
}

// Integer form of the track matrix for pixel centres: stored (x, y) to upright (x', y').
struct PixelMap {
  // The "- 1" is there because these are pixel indices, not edges. In a stored frame of 320x240
  // turned clockwise, pixel (0, 0) lands at (239, 0), the top right of the upright 240x320
  // picture.
  DisplayTurn turn;
  int storedWidth, storedHeight;
  void operator()(int x, int y, int& ux, int& uy) const {
    switch (turn) {
      case DisplayTurn::none: ux = x, uy = y; break;
      case DisplayTurn::quarterClockwise: ux = storedHeight - 1 - y, uy = x; break;
      case DisplayTurn::quarterCounterClockwise: ux = y, uy = storedWidth - 1 - x; break;
      case DisplayTurn::half: ux = storedWidth - 1 - x, uy = storedHeight - 1 - y; break;
      case DisplayTurn::mirrored: ux = storedWidth - 1 - x, uy = y; break;
    }
  }
};

bool isQuarterTurn(DisplayTurn turn) {
  return turn == DisplayTurn::quarterClockwise || turn == DisplayTurn::quarterCounterClockwise;
}

// The display matrix (a b u / c d v / x y w; 16.16 fixed point, w in 2.30) for the turn.
std::array<std::int32_t, 9> displayMatrix(DisplayTurn turn, int storedWidth, int storedHeight) {
  // A point maps to x' = a*x + c*y + tx and y' = b*x + d*y + ty. The offsets bring the turned
  // picture back to non-negative coordinates: clockwise gives x' = storedHeight - y, y' = x. This
  // must describe the same turn as PixelMap, or players would show the cells in the wrong places.
  int a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  switch (turn) {
    case DisplayTurn::none: break;
    case DisplayTurn::quarterClockwise: a = 0, b = 1, c = -1, d = 0, tx = storedHeight; break;
    case DisplayTurn::quarterCounterClockwise: a = 0, b = -1, c = 1, d = 0, ty = storedWidth; break;
    case DisplayTurn::half: a = -1, d = -1, tx = storedWidth, ty = storedHeight; break;
    case DisplayTurn::mirrored: a = -1, tx = storedWidth; break;
  }
  // The offsets share the 16.16 format, so a stored side has to stay below 32768 to fit in 32
  // bits.
  constexpr std::int32_t one = 1 << 16;
  return {a * one, b * one, 0, c * one, d * one, 0, tx * one, ty * one, 1 << 30};
}

// Fills the stored planes by asking, for each stored pixel, which upright cell it shows. The
// picture is thus drawn already turned, and the display matrix turns it upright again on playback.
void drawFrame(AVFrame& frame, int index, const PixelMap& map, int uprightWidth, int uprightHeight, bool texture,
               bool bt709) {
  std::array<Yuv, 16> colours{};
  // Indices past the largest one start again at 0, so a longer recording repeats its numbers.
  auto rgb = cellColours(index % (kMaxFixtureFrameIndex + 1));
  for (int i = 0; i < 16; ++i) colours[i] = toYuv(rgb[i], bt709);
  auto cellAt = [&](int x, int y) {
    int ux = 0, uy = 0;
    map(x, y, ux, uy);
    // Multiplying before the integer division keeps the cells even and the result within 0 to 3:
    // at width 320, ux 80 gives column 1 and ux 319 gives 1276 / 320 = 3.
    return (uy * kGrid / uprightHeight) * kGrid + ux * kGrid / uprightWidth;
  };
  for (int y = 0; y < frame.height; ++y) {
    std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < frame.width; ++x) row[x] = colours[cellAt(x, y)].y;
    if (texture) {
      for (int x = 0; x < frame.width; ++x) {
        // Diagonal stripes 32 pixels wide that shift by 6 pixels a frame, plus a fine pattern of 0
        // to 7. The change is small enough to keep cells readable: black luma rises to 41 at most
        // and white falls to 217 at the lowest.
        const int stripe = ((x + y + 6 * index) & 63) < 32 ? 18 : -18;
        row[x] = static_cast<std::uint8_t>(std::clamp(row[x] + stripe + ((x * 7 + y * 13) & 7), 16, 235));
      }
    }
  }
  // Chroma has half the resolution both ways, so each sample takes the colour of the luma pixel at
  // the even position (2x, 2y). The texture does not touch it.
  for (int y = 0; y < frame.height / 2; ++y) {
    std::uint8_t* u = frame.data[1] + static_cast<std::ptrdiff_t>(y) * frame.linesize[1];
    std::uint8_t* v = frame.data[2] + static_cast<std::ptrdiff_t>(y) * frame.linesize[2];
    for (int x = 0; x < frame.width / 2; ++x) {
      const Yuv& c = colours[cellAt(2 * x, 2 * y)];
      u[x] = c.u;
      v[x] = c.v;
    }
  }
}

// av_dict_free wants the address of the pointer, which the by-value parameter supplies.
struct DictionaryDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// The first character ends up in the lowest byte, the order in which FFmpeg holds codec tags.
std::uint32_t tagOf(const std::string& text) {
  if (text.size() != 4) throw std::runtime_error("fixture: a codec tag has four characters");
  return MKTAG(text[0], text[1], text[2], text[3]);
}

// What each encoder is told beyond the recipe's own options, by FFmpeg's names: it decides the bytes as much as the
// recipe does, so the cache's key holds it too.
std::vector<std::pair<std::string, std::string>> encoderSettings(const VideoFixtureRecipe& recipe) {
  // Scene cut detection is off because changing cells could otherwise set off keyframes beyond the
  // recipe's interval. Parameters are joined with colons: an open GOP, intra refresh and "ref=1"
  // give "scenecut=0:open-gop=1:intra-refresh=1:ref=1".
  if (recipe.encoder == "libx264") {
    std::string params = recipe.openGop ? "scenecut=0:open-gop=1" : "scenecut=0";
    if (recipe.intraRefresh) params += ":intra-refresh=1";
    if (!recipe.x264Params.empty()) params += ":" + recipe.x264Params;
    return {{"preset", recipe.x264Preset}, {"crf", "20"}, {"x264-params", params}};
  }
  // Fails loudly, since another encoder would otherwise drop these fields and the test would run
  // on a different stream than it asked for.
  if (recipe.intraRefresh || !recipe.x264Params.empty()) {
    throw std::runtime_error("fixture: intra refresh and x264 parameters only with libx264");
  }
  if (recipe.encoder == "libx265") {
    // x265 prints its own log, so its level is set here besides FFmpeg's.
    return {{"preset", "ultrafast"},
            {"x265-params", recipe.openGop ? "log-level=error:scenecut=0:open-gop=1" : "log-level=error:scenecut=0"}};
  }
  // VP8's realtime mode picks its speed from how long the frames before took, so its bytes follow the machine's
  // load; its good mode keeps the speed asked for. VP9's realtime mode keeps it too.
  if (recipe.encoder == "libvpx") return {{"deadline", "good"}, {"cpu-used", "5"}};
  if (recipe.encoder == "libvpx-vp9") return {{"deadline", "realtime"}, {"cpu-used", "8"}};
  // Its fastest speed; frames still look ahead, so hidden frames and units that only show one of them come.
  if (recipe.encoder == "libaom-av1") return {{"cpu-used", "8"}, {"row-mt", "1"}};
  return {};
}

// Tests run many at once on shared machines. libvpx's VP8 threads spin on each other's rows: on one CPU two of them
// can take minutes over a frame.
int encoderThreads(const VideoFixtureRecipe& recipe) { return recipe.encoder == "libvpx" ? 1 : 2; }

// Makes one file from one recipe; write() is meant to run once per object. It opens the streams,
// writes the header, feeds audio and video in time order, flushes both encoders and writes the
// trailer. Failures are thrown.
class FixtureWriter {
 public:
  // The recipe is kept by reference and must outlive the writer.
  FixtureWriter(const std::filesystem::path& path, const VideoFixtureRecipe& recipe) : path_(path), recipe_(recipe) {}

  void write() {
    video::quietFFmpegLogging();
    std::string extension = path_.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative char values.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    AVFormatContext* raw = nullptr;
    // The file name is kept by the muxer: moving the index to the front reopens the file.
    const char* muxer = extension == ".mov"    ? "mov"
                        : extension == ".mkv"  ? "matroska"
                        : extension == ".webm" ? "webm"
                                               : "mp4";
    checkFFmpeg(avformat_alloc_output_context2(&raw, nullptr, muxer, path_.c_str()));
    format_.reset(raw);
    // No frame times means no video stream, which is how a recipe asks for an audio-only file.
    if (!recipe_.frameTimes.empty()) openVideo();
    if (recipe_.audioDuration) openAudio();
    if (!video_ && !audio_) throw std::runtime_error("fixture: neither video nor audio asked for");

    checkFFmpeg(avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE));
    AVDictionary* rawOptions = nullptr;
    if (recipe_.moovFirst && recipe_.fragmented) {
      throw std::runtime_error("fixture: a fragmented MP4 has no index to move");
    }
    if (recipe_.moovFirst) av_dict_set(&rawOptions, "movflags", "+faststart", 0);
    // Writes an index without samples up front and starts a fragment at each keyframe, so the file
    // has no single index to move to the front.
    if (recipe_.fragmented) av_dict_set(&rawOptions, "movflags", "frag_keyframe+empty_moov", 0);
    // Setting a dictionary key again replaces its value, so a "movflags" among the muxer options
    // would wipe out the one set above.
    if (!recipe_.muxerOptions.empty() && (recipe_.moovFirst || recipe_.fragmented)) {
      throw std::runtime_error("fixture: muxer options beside the index's or the fragments' own");
    }
    for (const auto& [name, value] : recipe_.muxerOptions) av_dict_set(&rawOptions, name.c_str(), value.c_str(), 0);
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(rawOptions);
    // avformat_write_header frees the dictionary it is given and puts one with the unused entries
    // in its place. Ownership is therefore let go before the call.
    rawOptions = options.release();
    int result = avformat_write_header(format_.get(), &rawOptions);
    // Taken back before the result is checked, so the leftover entries are freed even when the
    // check throws.
    options.reset(rawOptions);
    checkFFmpeg(result);

    // Needed before the first drain, which reuses this one packet for both streams.
    packet_ = video::makePacket();
    const auto& times = recipe_.frameTimes;
    for (std::size_t i = 0; i < times.size(); ++i) {
      // Audio that starts before the frame goes first, which keeps the streams close together in
      // the file. For a frame at 0.1 s that is five AAC frames of 1024 samples, the fifth starting
      // at 0.093 s.
      writeAudioUntil(times[i]);
      encodeVideoFrame(static_cast<int>(i));
    }
    // The encoder may still hold delayed frames, B-frames for instance; they must come out before
    // the trailer.
    if (video_) drain(video_.get(), videoStream_, true);
    // Infinity lifts the time limit, leaving the total sample count as the only stop, so audio may
    // outlast the video.
    writeAudioUntil(INFINITY);
    if (audio_) drain(audio_.get(), audioStream_, true);
    checkFFmpeg(av_write_trailer(format_.get()));
  }

 private:
  static constexpr int kSampleRate = 44100;

  // MPEG-4 Visual counts time in at most 16 bits, and MPEG-1 and MPEG-2 only in frames of a standard rate.
  int videoTimeScale(double rate) const {
    if (recipe_.encoder == "mpeg4") return 30000;
    // With a rate of 25 a tick is a whole frame, and 29.97 rounds to 30. Frame times are later
    // rounded to these ticks.
    if (recipe_.encoder == "mpeg1video" || recipe_.encoder == "mpeg2video") return static_cast<int>(std::lround(rate));
    return 90000;
  }

  // The recipe's size is the upright one, so a quarter turn swaps it for storage. The encoder has
  // to be open before its parameters are copied, because opening it produces the header data the
  // stream needs.
  void openVideo() {
    bool quarter = isQuarterTurn(recipe_.turn);
    int storedWidth = quarter ? recipe_.height : recipe_.width;
    int storedHeight = quarter ? recipe_.width : recipe_.height;
    if (!recipe_.sizeChanges.empty() && recipe_.turn != DisplayTurn::none) {
      throw std::runtime_error("fixture: size changes only without a turn");
    }
    videoStream_ = avformat_new_stream(format_.get(), nullptr);
    openVideoEncoder(storedWidth, storedHeight);
    checkFFmpeg(avcodec_parameters_from_context(videoStream_->codecpar, video_.get()));
    // Set after the copy, which would overwrite it.
    if (!recipe_.codecTag.empty()) videoStream_->codecpar->codec_tag = tagOf(recipe_.codecTag);
    // Only a wish: the muxer may choose another time base when it writes the header, which is why
    // drain rescales.
    videoStream_->time_base = video_->time_base;
    if (recipe_.turn != DisplayTurn::none) {
      auto matrix = displayMatrix(recipe_.turn, storedWidth, storedHeight);
      auto* data = av_stream_new_side_data(videoStream_, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
      if (!data) throw std::runtime_error("fixture: no memory for the display matrix");
      std::memcpy(data, matrix.data(), sizeof matrix);
    }
    // Works out how long each frame lasts, keyed by its timestamp for drain. Times 0, 0.1 and 0.5
    // at scale 90000 give 9000 and 36000 ticks; the last frame gets the mean step, 0.25 s or 22500
    // ticks, unless the recipe sets it.
    const auto& times = recipe_.frameTimes;
    double span = times.size() > 1 ? times.back() - times.front() : 0;
    // The mean rate over the gaps between frames; 30 when there is a single frame or no time
    // passes.
    double rate = span > 0 ? (times.size() - 1) / span : 30;
    const int scale = video_->time_base.den;
    for (std::size_t i = 0; i < times.size(); ++i) {
      std::int64_t pts = std::llround(times[i] * scale);
      const double lastStep = recipe_.lastFrameDuration.value_or(1 / rate);
      std::int64_t next = i + 1 < times.size() ? std::llround(times[i + 1] * scale)
                                               : pts + std::llround(scale * lastStep);
      // Overrides the gap for every frame, the last one included, so packets can claim a length
      // that differs from the timestamps.
      if (recipe_.packetDuration) next = pts + std::llround(scale * *recipe_.packetDuration);
      // Two times that round to the same tick would give 0; at least one tick is kept.
      durations_[pts] = std::max<std::int64_t>(1, next - pts);
    }
  }

  // An encoder and a frame of the stored size; each size of a changing recording gets its own.
  void openVideoEncoder(int storedWidth, int storedHeight) {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe_.encoder.c_str());
    if (!codec) {
      throw std::runtime_error("fixture: FFmpeg has no encoder " + recipe_.encoder + " (scripts/setup installs it)");
    }
    // Replaces the earlier encoder on a size change, so that one must have been drained before.
    video_.reset(avcodec_alloc_context3(codec));
    video_->width = storedWidth;
    video_->height = storedHeight;
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    const auto& times = recipe_.frameTimes;
    double span = times.size() > 1 ? times.back() - times.front() : 0;
    double rate = span > 0 ? (times.size() - 1) / span : 30;
    video_->time_base = AVRational{1, videoTimeScale(rate)};
    video_->framerate = av_d2q(rate, 1000);
    video_->gop_size = recipe_.keyframeInterval;
    video_->max_b_frames = recipe_.bFrames;
    video_->thread_count = encoderThreads(recipe_);
    // With size changes the parameter sets travel in the stream, at every keyframe.
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) && recipe_.sizeChanges.empty()) {
      // Parameter sets then go into the container's header, which is written once and could not
      // describe a later size.
      video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    for (const auto& [name, value] : encoderSettings(recipe_)) {
      // An option the encoder does not know is an error here, so a misspelt name cannot pass
      // unnoticed.
      checkFFmpeg(av_opt_set(video_->priv_data, name.c_str(), value.c_str(), 0));
    }
    // The recipe's options come after the fixed settings and so win over them. Searching the
    // children lets them name general codec fields as well as the encoder's private ones; both
    // have to be set before the encoder is opened.
    for (const auto& [name, value] : recipe_.encoderOptions) {
      checkFFmpeg(av_opt_set(video_.get(), name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN));
    }
    checkFFmpeg(avcodec_open2(video_.get(), codec, nullptr));
    frame_ = video::makeFrame();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = storedWidth;
    frame_->height = storedHeight;
    // FFmpeg picks the alignment, so rows can be longer than the width; drawFrame steps by
    // linesize for that reason.
    checkFFmpeg(av_frame_get_buffer(frame_.get(), 0));
    map_ = PixelMap{recipe_.turn, storedWidth, storedHeight};
  }

  void openAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw std::runtime_error("fixture: no AAC encoder");
    audioStream_ = avformat_new_stream(format_.get(), nullptr);
    audio_.reset(avcodec_alloc_context3(codec));
    audio_->sample_rate = kSampleRate;
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio_->ch_layout, 1);
    audio_->bit_rate = 64000;
    audio_->time_base = AVRational{1, kSampleRate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkFFmpeg(avcodec_open2(audio_.get(), codec, nullptr));
    checkFFmpeg(avcodec_parameters_from_context(audioStream_->codecpar, audio_.get()));
    audioStream_->time_base = audio_->time_base;
    audioFrame_ = video::makeFrame();
    audioFrame_->format = AV_SAMPLE_FMT_FLTP;
    // The frame size is known only once the encoder is open.
    audioFrame_->nb_samples = audio_->frame_size;
    audioFrame_->sample_rate = kSampleRate;
    checkFFmpeg(av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout));
    checkFFmpeg(av_frame_get_buffer(audioFrame_.get(), 0));
    totalSamples_ = std::llround(*recipe_.audioDuration * kSampleRate);
  }

  void encodeVideoFrame(int index) {
    // The old encoder is flushed before it is replaced, or its delayed frames would be lost. The
    // stream stays the same, and so does the time base, since the rate comes from all frame times;
    // timestamps simply run on.
    for (const auto& change : recipe_.sizeChanges) {
      if (change.firstFrame != index) continue;
      drain(video_.get(), videoStream_, true);
      openVideoEncoder(change.width, change.height);
      uprightWidth_ = change.width, uprightHeight_ = change.height;
    }
    // The encoder may still refer to the buffer of the frame before. Drawing into it directly
    // would alter a picture that is waiting to be encoded.
    checkFFmpeg(av_frame_make_writable(frame_.get()));
    drawFrame(*frame_, index, map_, uprightWidth_, uprightHeight_, recipe_.movingTexture, recipe_.bt709Colours);
    // Same rounding as in openVideo, so that drain finds the duration under exactly this
    // timestamp.
    frame_->pts = std::llround(recipe_.frameTimes[index] * video_->time_base.den);
    checkFFmpeg(avcodec_send_frame(video_.get(), frame_.get()));
    drain(video_.get(), videoStream_, false);
  }

  // Audio frames that start before `time` seconds.
  void writeAudioUntil(double time) {
    if (!audio_) return;
    while (samplesWritten_ < totalSamples_ && samplesWritten_ < time * kSampleRate) {
      checkFFmpeg(av_frame_make_writable(audioFrame_.get()));
      // The last frame may be short: 0.1 s is 4410 samples, four frames of 1024 and one of 314.
      int count = static_cast<int>(std::min<std::int64_t>(audio_->frame_size, totalSamples_ - samplesWritten_));
      auto* samples = reinterpret_cast<float*>(audioFrame_->data[0]);
      for (int i = 0; i < audio_->frame_size; ++i) {
        double t = static_cast<double>(samplesWritten_ + i) / kSampleRate;
        // A 440 Hz tone whose phase follows the overall sample position, so it runs on smoothly
        // across frames. Past the end the buffer is silenced, as it still holds the previous
        // frame's samples.
        samples[i] = i < count ? static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * t)) : 0.0f;
      }
      audioFrame_->nb_samples = count;
      // The audio time base is one sample, so the sample count is the timestamp.
      audioFrame_->pts = samplesWritten_;
      samplesWritten_ += count;
      checkFFmpeg(avcodec_send_frame(audio_.get(), audioFrame_.get()));
      drain(audio_.get(), audioStream_, false);
    }
  }

  // Moves finished packets from an encoder to the muxer until it wants more input or has ended.
  // Flushing sends a null frame, after which that encoder accepts no further frames.
  void drain(AVCodecContext* context, AVStream* stream, bool flush) {
    if (flush) checkFFmpeg(avcodec_send_frame(context, nullptr));
    for (;;) {
      int result = avcodec_receive_packet(context, packet_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
      checkFFmpeg(result);
      // Packets come out in decoding order, which B-frames make differ from display order, hence
      // the lookup by timestamp. It has to precede the rescaling, as the map is in encoder ticks.
      if (context == video_.get()) {
        auto found = durations_.find(packet_->pts);
        if (found != durations_.end()) packet_->duration = found->second;
      }
      av_packet_rescale_ts(packet_.get(), context->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves it blank, ready for the next round.
      checkFFmpeg(av_interleaved_write_frame(format_.get(), packet_.get()));
    }
  }

  std::filesystem::path path_;
  const VideoFixtureRecipe& recipe_;
  video::OutputFormatPtr format_;
  video::CodecContextPtr video_, audio_;
  AVStream* videoStream_ = nullptr;  // owned by format_
  AVStream* audioStream_ = nullptr;
  video::FramePtr frame_, audioFrame_;
  video::PacketPtr packet_;
  PixelMap map_{DisplayTurn::none, 0, 0};
  // These read recipe_, which works because it is declared, and so initialised, before them.
  int uprightWidth_ = recipe_.width, uprightHeight_ = recipe_.height;
  std::map<std::int64_t, std::int64_t> durations_;  // frame duration by presentation time, encoder time base
  std::int64_t totalSamples_ = 0;
  std::int64_t samplesWritten_ = 0;
};

}  // namespace

// Cuts the file at half the offset of its index, so the copy has no index, like a recording that
// was broken off. With "moov" at byte 10000 the first 5000 bytes remain.
void writeUnfinishedRecording(const std::filesystem::path& finished, const std::filesystem::path& to) {
  const std::string bytes = readFile(finished);
  const std::size_t index = bytes.find("moov");
  // Also catches a file without "mdat": find then returns npos, and any index is smaller than
  // that.
  if (index == std::string::npos || index < bytes.find("mdat")) {
    throw std::runtime_error("no index after the media data in " + finished.string());
  }
  writeFile(to, bytes.substr(0, index / 2));
}

// Each time is computed from i rather than by adding steps, so rounding errors do not pile up. A
// count of zero or less gives an empty list.
std::vector<double> regularFrameTimes(int count, double frameRate, double start) {
  std::vector<double> times;
  times.reserve(std::max(count, 0));
  for (int i = 0; i < count; ++i) times.push_back(start + i / frameRate);
  return times;
}

bool videoEncoderAvailable(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

namespace {

// Everything that decides a fixture's bytes, for the cache: a new field of the recipe must be written here too.
static_assert(sizeof(VideoFixtureRecipe) == 328, "a field was added to VideoFixtureRecipe: add it to recipeText");
std::string recipeText(const std::filesystem::path& path, const VideoFixtureRecipe& recipe) {
  std::ostringstream text;
  // Seventeen digits tell any two doubles apart, so frame times that differ minutely still get
  // separate keys.
  text.precision(17);
  const auto optional = [&](const std::optional<double>& value) -> std::ostringstream& {
    // A dash marks an absent value, which keeps it distinct from a 0.
    if (value) text << *value; else text << "-";
    return text;
  };
  // The extension chooses the muxer, and other library versions may encode differently, so both
  // belong in the key.
  text << "video fixture " << path.extension().string() << " libavcodec " << avcodec_version() << " libavformat "
       << avformat_version() << "\n"
       << recipe.width << "x" << recipe.height << " frames";
  for (const double time : recipe.frameTimes) text << " " << time;
  text << "\nlast ";
  optional(recipe.lastFrameDuration) << " packet ";
  optional(recipe.packetDuration) << " keyframes " << recipe.keyframeInterval << " b " << recipe.bFrames << " open "
                                << recipe.openGop << " encoder " << recipe.encoder << " tag " << recipe.codecTag
                                << " audio ";
  optional(recipe.audioDuration) << " turn " << static_cast<int>(recipe.turn) << " moov first " << recipe.moovFirst
                               << " fragmented " << recipe.fragmented;
  if (!recipe.muxerOptions.empty()) text << " muxer";
  for (const auto& [name, value] : recipe.muxerOptions) text << " " << name << "=" << value;
  text << "\noptions";
  for (const auto& [name, value] : recipe.encoderOptions) text << " " << name << "=" << value;
  text << "\nsettings threads=" << encoderThreads(recipe);
  for (const auto& [name, value] : encoderSettings(recipe)) text << " " << name << "=" << value;
  text << "\nintra refresh " << recipe.intraRefresh << " preset " << recipe.x264Preset << " x264 " << recipe.x264Params
       << " texture " << recipe.movingTexture << " bt709 " << recipe.bt709Colours << "\nsizes";
  for (const auto& change : recipe.sizeChanges) {
    text << " " << change.firstFrame << ":" << change.width << "x" << change.height;
  }
  return text.str();
}

}  // namespace

void writeVideoFixture(const std::filesystem::path& path, const VideoFixtureRecipe& recipe) {
  // The callback writes to the path the cache hands it, and FixtureWriter picks the container from
  // that path's extension, so it has to match the extension in the key.
  writeThroughCache(path, recipeText(path, recipe), [&](const std::filesystem::path& to) {
    try {
      FixtureWriter(to, recipe).write();
    } catch (const video::MediaFrameworkError& error) {
      throw std::runtime_error("fixture " + path.string() + ": " + error.what());
    }
  });
}

std::optional<int> readFrameIndex(const Image& image) {
  return readFrameIndex(image, PixelRegion{0, 0, image.width(), image.height()});
}

std::optional<int> readFrameIndex(const Image& image, const PixelRegion& region) {
  // Rejects regions with less than one pixel per cell or reaching outside the image, as the loops
  // below read pixels unchecked.
  if (region.width < kGrid || region.height < kGrid || region.x < 0 || region.y < 0 ||
      region.x + region.width > image.width() || region.y + region.height > image.height()) {
    return std::nullopt;
  }
  constexpr std::array<Rgb, 6> palette{kBlack, kWhite, kRed, kGreen, kBlue, kYellow};
  int index = 0;
  int corner = 0;
  for (int cell = 0; cell < 16; ++cell) {
    int column = cell % kGrid, row = cell / kGrid;
    // The middle half of the cell, away from the edges that scaling and chroma blur.
    int x0 = region.x + (4 * column + 1) * region.width / (4 * kGrid);
    // At width 320 column 1 spans 80 to 160 and is read from 100 to 140. At width 4 both ends
    // round to the same pixel, so one is added; otherwise count would be 0 in the division below.
    int x1 = std::max(x0 + 1, region.x + (4 * column + 3) * region.width / (4 * kGrid));
    int y0 = region.y + (4 * row + 1) * region.height / (4 * kGrid);
    int y1 = std::max(y0 + 1, region.y + (4 * row + 3) * region.height / (4 * kGrid));
    long sum[3] = {0, 0, 0};
    long count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = image.pixel(x, y);  // B, G, R, A
        sum[0] += p[2], sum[1] += p[1], sum[2] += p[0];
        ++count;
      }
    }
    Rgb mean{static_cast<int>(sum[0] / count), static_cast<int>(sum[1] / count), static_cast<int>(sum[2] / count)};
    auto distance = [&](const Rgb& c) {
      return (c.r - mean.r) * (c.r - mean.r) + (c.g - mean.g) * (c.g - mean.g) + (c.b - mean.b) * (c.b - mean.b);
    };
    // Picks the palette colour with the smallest squared distance, which absorbs compression
    // noise: a mean of (30, 30, 30) still counts as black.
    const Rgb& nearest = *std::ranges::min_element(palette, {}, distance);
    auto same = [](const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    if (isCorner(cell)) {
      // A wrong corner means the picture is turned, mirrored or not a fixture. After a half turn,
      // for example, yellow sits where red is expected.
      if (!same(nearest, kCornerColours[corner++])) return std::nullopt;
    } else if (same(nearest, kWhite)) {
      // Shifts in the highest bit first, the order in which cellColours hands them out.
      index = index * 2 + 1;
    } else if (same(nearest, kBlack)) {
      index = index * 2;
    } else {
      // A data cell nearest to a corner colour cannot be a bit, so no number is guessed.
      return std::nullopt;
    }
  }
  return index;
}

}  // namespace tarnwick::fixtures
