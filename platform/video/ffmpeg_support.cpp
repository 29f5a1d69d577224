#include "platform/video/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/video/far_fragments.h"
#include "platform/video/stream_damage.h"

#include "platform/util/number_format.h"

namespace tarnwick::video {

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "Unknown FFmpeg error " + std::to_string(code);
  return text;
}

MediaFrameworkError::MediaFrameworkError(int code) : std::runtime_error(ffmpegErrorText(code)), code_(code) {}

MediaFrameworkError::MediaFrameworkError(const std::string& message) : std::runtime_error(message), code_(0) {}

MediaFrameworkError::MediaFrameworkError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

int checkFFmpeg(int result) {
  if (result < 0) throw MediaFrameworkError(result);
  return result;
}

int checkFFmpeg(int result, const std::string& what) {
  if (result < 0) throw MediaFrameworkError(what + ": " + ffmpegErrorText(result));
  return result;
}

void quietFFmpegLogging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

void InputFormatDeleter::operator()(AVFormatContext* format) {
  logWatch.reset();
  avformat_close_input(&format);
}

void OutputFormatDeleter::operator()(AVFormatContext* format) const {
  if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
  avformat_free_context(format);
}

namespace {

// Brands of ISO media files that hold a movie; the rest (HEIC and AVIF stills, audio-only files) are no video even
// when they list a generic brand among their compatible ones.
bool isMovieBrand(std::string_view brand) {
  static constexpr std::string_view kMovieBrands[] = {"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7",
                                                      "iso8", "iso9", "mp41", "mp42", "mp71", "avc1", "qt  ",
                                                      "M4V ", "M4VH", "M4VP", "dash", "msnv", "MSNV", "XAVC",
                                                      "f4v ", "F4V ", "mmp4", "NDAS", "MQT "};
  if (brand.starts_with("3gp") || brand.starts_with("3g2")) return true;
  return std::ranges::find(kMovieBrands, brand) != std::end(kMovieBrands);
}

bool isStillOrAudioBrand(std::string_view brand) {
  static constexpr std::string_view kOtherBrands[] = {"mif1", "msf1", "miaf", "heic", "heix", "heim", "heis",
                                                      "hevc", "hevx", "avif", "avis", "avci", "avcs", "jpeg",
                                                      "MA1A", "MA1B", "M4A ", "M4B ", "M4P ", "F4A ", "F4B "};
  return std::ranges::find(kOtherBrands, brand) != std::end(kOtherBrands);
}

// What an ISO media file (MP4, MOV, HEIC...) that FFmpeg could not open is, judged by its boxes.
struct IsoMediaShape {
  bool isoMedia = false;      // it starts with a file type box
  bool movie = false;         // its brands name a movie format
  bool indexMissing = false;  // it has no complete movie box
  std::string majorBrand;     // printable, trailing spaces dropped
};

IsoMediaShape isoMediaShape(const std::string& path) {
  IsoMediaShape shape;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return shape;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  if (std::fseek(file, 0, SEEK_END) != 0) return shape;
  const long long size = std::ftell(file);
  long long at = 0;
  bool first = true;
  while (at + 8 <= size) {
    unsigned char header[16] = {};
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(header, 1, 8, file) != 8) break;
    long long boxSize = (static_cast<long long>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    if (first) {
      if (type != "ftyp" || boxSize < 16 || boxSize > 4096) return shape;
      shape.isoMedia = true;
      std::string brands(static_cast<std::size_t>(boxSize - 8), '\0');
      if (std::fread(brands.data(), 1, brands.size(), file) != brands.size()) return shape;
      const std::string_view major = std::string_view(brands).substr(0, 4);
      bool anyMovie = isMovieBrand(major);
      for (std::size_t b = 8; b + 4 <= brands.size(); b += 4) anyMovie = anyMovie || isMovieBrand(brands.substr(b, 4));
      shape.movie = anyMovie && !isStillOrAudioBrand(major);
      for (const char c : major) shape.majorBrand.push_back(c >= 0x20 && c < 0x7F ? c : '?');
      while (!shape.majorBrand.empty() && shape.majorBrand.back() == ' ') shape.majorBrand.pop_back();
      shape.indexMissing = true;
    }
    first = false;
    if (type == "moov") {
      shape.indexMissing = at + boxSize > size;
      return shape;
    }
    if (boxSize == 1) {
      if (std::fread(header + 8, 1, 8, file) != 8) break;
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | header[i];
    } else if (boxSize == 0) {
      boxSize = size - at;
    }
    if (boxSize < 8) break;
    at += boxSize;
  }
  return shape;
}

// FFmpeg's demuxers of bare coded video, outside any container: they make each frame's time up from a rate the
// stream may not even state.
bool isElementaryStream(std::string_view demuxer) {
  static constexpr std::string_view kElementary[] = {"h261",  "h263",      "h264",      "hevc",     "vvc",
                                                     "evc",   "m4v",       "mpegvideo", "cavsvideo", "avs2",
                                                     "avs3",  "dirac",     "dnxhd",     "vc1",      "obu",
                                                     "mjpeg", "mjpeg_2000", "ingenient", "ipu"};
  return std::ranges::find(kElementary, demuxer) != std::end(kElementary);
}

// Containers whose files hold nothing that tells a lost frame from the next one, so no reading of them can keep the
// promise that damage fails the call.
std::optional<std::string> containerBeyondJudging(const AVFormatContext& format) {
  if (!format.iformat) return std::nullopt;
  const std::string_view name = format.iformat->name;
  constexpr std::string_view kRemux = "; remux it to MP4 or Matroska";
  if (isElementaryStream(name)) {
    return "it is a video stream outside any container (" +
           std::string(format.iformat->long_name ? format.iformat->long_name : name) +
           "), whose frames carry no times of their own, so nothing tells a lost frame from the next one" +
           std::string(kRemux);
  }
  // A program stream dates only the frames that open one of its packs, and a seek lands by searching its bytes: a
  // frame read after a seek cannot be tied to the same frame read from the start.
  if (name == "mpeg") {
    return "it is an MPEG program stream (MPEG-PS, as in .mpg and .vob files), which gives only some of its frames "
           "a time, so nothing tells a lost or reordered frame from the next one" + std::string(kRemux);
  }
  // Every other container is judged only where it was tried: where its bytes and times tell a loss. FLV, tried,
  // lets a whole tag go missing without a trace; the rest were never tried.
  static constexpr std::string_view kJudged[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "mpegts", "avi"};
  const bool holdsVideo = std::ranges::any_of(std::span(format.streams, format.nb_streams), [](const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
  });
  if (holdsVideo && std::ranges::find(kJudged, name) == std::end(kJudged)) {
    return "it is " + std::string(format.iformat->long_name ? format.iformat->long_name : name) + " (" +
           std::string(name) + "), a container the tools do not check for lost frames" + std::string(kRemux);
  }
  // AVI stores each frame's decoding slot and no presentation time: where frames are reordered (B-frames, packed
  // or not), nothing ties a frame the decoder gives back to the data it came from, so a lost frame cannot be told
  // from a late one.
  if (name != "avi") return std::nullopt;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (stream.codecpar->video_delay > 0) {
      return "it is an AVI file whose frames are stored out of display order (B-frames), and AVI keeps no display "
             "times that tell a lost frame from a reordered one; export it as MP4, MOV or Matroska";
    }
    break;
  }
  return std::nullopt;
}

}  // namespace

InputFormatPtr openInputFile(const std::string& path) { return openInputFile(path, AVIOInterruptCB{nullptr, nullptr}); }

InputFormatPtr openInputFile(const std::string& path, const AVIOInterruptCB& interrupt) {
  quietFFmpegLogging();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaFrameworkError(AVERROR(ENOMEM));
  raw->interrupt_callback = interrupt;
  // Ends with this call when the open fails, whatever became of the context.
  FormatLogWatchHandle logWatch(raw);
  auto check = [&path](int result) {
    if (result >= 0) return;
    if (isSystemReadError(result)) throw MediaFrameworkError(result, readErrorText(path, result));
    std::string why = ffmpegErrorText(result);
    if (result == AVERROR_INVALIDDATA) {
      if (const IsoMediaShape shape = isoMediaShape(path); shape.isoMedia && !shape.movie) {
        why = "the file is not a video: its type is \"" + shape.majorBrand + "\", not a movie (" + why + ")";
      } else if (shape.isoMedia && shape.indexMissing) {
        why = "the recording is incomplete: its index is missing, as when recording stops before the file is "
              "finished (" + why + ")";
      }
    }
    throw UnreadableSourceError(result, "Could not open " + path + " as a video: " + why + ".");
  };
  // On failure avformat_open_input frees the context itself.
  if (const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); opened < 0) {
    logWatch.reset();
    check(opened);
  }
  InputFormatPtr format(raw, InputFormatDeleter{std::move(logWatch)});
  check(avformat_find_stream_info(format.get(), nullptr));
  if (const std::optional<std::string> why = containerBeyondJudging(*format)) {
    throw UnreadableSourceError(AVERROR_PATCHWELCOME, "Could not open " + path + " as a video: " + *why + ".");
  }
  return format;
}

std::uint32_t sampleEntryTag(const AVCodecParameters& parameters) {
  if (parameters.codec_tag != 0) return parameters.codec_tag;
  const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
  return av_codec_get_tag(tables, parameters.codec_id);
}

void setSourceColorDetails(SwsContext* scale, const AVFrame& frame) {
  int matrix = SWS_CS_ITU709;
  switch (frame.colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: matrix = SWS_CS_ITU601; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: matrix = SWS_CS_BT2020; break;
    case AVCOL_SPC_BT709: matrix = SWS_CS_ITU709; break;
    default: matrix = (frame.width >= 1280 || frame.height >= 720) ? SWS_CS_ITU709 : SWS_CS_ITU601; break;
  }
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
  sws_setColorspaceDetails(scale, sws_getCoefficients(matrix), fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_ITU709),
                           1, 0, 1 << 16, 1 << 16);
}

std::optional<double> indexedDataEnd(AVFormatContext& format, AVStream& stream) {
  const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
  if (fileSize <= 0) return std::nullopt;
  const int entries = avformat_index_get_entries_count(&stream);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(&stream, i);
    if (entry->pos + entry->size > fileSize) {
      return std::max(0.0, static_cast<double>(entry->timestamp) * av_q2d(stream.time_base));
    }
  }
  return std::nullopt;
}

namespace {

// A time that rounds to zero from below is no time before the start.
std::string secondsText(double seconds) {
  std::string text = fixedNumberText(seconds, 2);
  if (text == "-0.00") text = "0.00";
  return text;
}

}  // namespace

std::string cutShortText(const std::string& path, double dataEndSeconds, std::optional<double> declaredSeconds,
                         std::string_view declaredBy) {
  const std::string declared = declaredSeconds ? secondsText(*declaredSeconds) + " s" : std::string("end");
  return "The video data of " + path + " ends at " + secondsText(dataEndSeconds) + " s, before the " +
         declared + " " + std::string(declaredBy) + " declares: the file is cut short.";
}

std::string cutShortMidElementText(const std::string& path, double dataEndSeconds) {
  return "The video data of " + path + " ends at " + secondsText(dataEndSeconds) +
         " s, part way through a block of its data: the file is cut short.";
}

namespace {

bool indexSizesPastFile(AVFormatContext& format) {
  const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
  if (fileSize <= 0) return false;
  for (unsigned s = 0; s < format.nb_streams; ++s) {
    AVStream* stream = format.streams[s];
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      // A size past 2^29 wraps negative in the index's field.
      if (entry && entry->pos >= 0 && (entry->size < 0 || entry->size > fileSize - std::min(entry->pos, fileSize))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int readPacket(AVFormatContext& format, AVPacket& packet) {
  const int result = readFrameWatched(&format, &packet);
  if (result == AVERROR(ENOMEM) && indexSizesPastFile(format)) return AVERROR_INVALIDDATA;
  return result;
}

bool isSystemReadError(int code) {
  // The failures of the machine, its mounts and its limits; everything else (invalid data, an unusable value, a
  // file that is gone or forbidden) is about the file.
  static constexpr int kSystemErrors[] = {EIO,       ENOMEM,    EMFILE,       ENFILE,    ENOBUFS,  ENXIO,
                                          ENODEV,    ESTALE,    ETIMEDOUT,    EINTR,     EBUSY,    ENOLINK,
                                          EREMOTEIO, ECOMM,     ENETDOWN,     ENETUNREACH, ECONNRESET,
                                          ECONNABORTED, EHOSTDOWN, EHOSTUNREACH, ENOTCONN, EDEADLK,  ENOLCK};
  return code < 0 && std::ranges::find(kSystemErrors, AVUNERROR(code)) != std::end(kSystemErrors);
}

std::string readErrorText(const std::string& path, int code) {
  return "Could not read the source video " + path + ": " + ffmpegErrorText(code) + ".";
}

std::string damagedDataText(const std::string& path, double seconds, const std::string& detail) {
  return "The video data of " + path + " is damaged at " + secondsText(seconds) + " s: " + detail + ".";
}

std::optional<double> streamDataEnd(const std::string& path, int streamIndex, const AVIOInterruptCB& interrupt) {
  InputFormatPtr format = openInputFile(path, interrupt);
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format->nb_streams) return std::nullopt;
  discardOtherStreams(*format, streamIndex);
  const AVStream& stream = *format->streams[streamIndex];
  const double unit = av_q2d(stream.time_base);
  const double frameStep = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0
                               ? 1.0 / av_q2d(stream.avg_frame_rate)
                               : 0.0;
  PacketPtr packet = makePacket();
  std::optional<double> end;
  for (;;) {
    // Packets served from FFmpeg's buffer never poll the interrupt callback.
    if (interrupt.callback && interrupt.callback(interrupt.opaque)) throw MediaFrameworkError(AVERROR_EXIT);
    const int read = av_read_frame(format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    // Data that stops early still ends where its last packet does; only a failing system stops the count.
    if (read < 0) {
      if (isSystemReadError(read) || read == AVERROR_EXIT) throw MediaFrameworkError(read, readErrorText(path, read));
      break;
    }
    if (packet->stream_index == streamIndex) {
      const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (stamp != AV_NOPTS_VALUE) {
        const double length = packet->duration > 0 ? static_cast<double>(packet->duration) * unit : frameStep;
        const double packetEnd = static_cast<double>(stamp) * unit + length;
        end = end ? std::max(*end, packetEnd) : packetEnd;
      }
    }
    av_packet_unref(packet.get());
  }
  return end;
}

std::optional<double> containerDuration(const AVFormatContext& format, const AVStream& video,
                                        const FragmentBoxes& fragments) {
  std::optional<double> duration;
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    duration = static_cast<double>(format.duration) / AV_TIME_BASE;
    // The demuxer's ends where the latest sample of any track does, wherever a damaged start put it.
    if (const std::optional<double> held = durationWithoutFarFragments(format, video, fragments)) duration = held;
  }
  // An AVI stream's time base is its frame period: each frame of the header's count is one tick.
  if (format.iformat && std::string_view(format.iformat->name) == "avi" && video.nb_frames > 0) {
    const double counted = static_cast<double>(video.nb_frames) * av_q2d(video.time_base);
    if (!duration || counted > *duration) duration = counted;
  }
  return duration;
}

std::optional<double> declaredDuration(const AVFormatContext& format, const AVStream& stream,
                                       const FragmentBoxes& fragments) {
  if (const std::optional<double> duration = containerDuration(format, stream, fragments)) return duration;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  }
  return std::nullopt;
}

void discardOtherStreams(AVFormatContext& format, int streamIndex) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) format.streams[i]->discard = AVDISCARD_ALL;
  }
}

int reorderDepth(const AVStream& stream) { return std::clamp(stream.codecpar->video_delay, 0, 16); }

double timelineOrigin(const AVFormatContext& format) {
  if (!format.iformat || format.start_time == AV_NOPTS_VALUE) return 0;
  const std::string_view name = format.iformat->name;
  if (name != "mpegts" && name != "mpeg") return 0;
  return static_cast<double>(format.start_time) / AV_TIME_BASE;
}

bool isDamagedFrame(const AVFrame& frame) {
  return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

void moveFrame(AVFrame& to, AVFrame& from) {
  av_frame_unref(&to);
  av_frame_move_ref(&to, &from);
}

FramePtr makeFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw MediaFrameworkError(AVERROR(ENOMEM));
  return frame;
}

PacketPtr makePacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw MediaFrameworkError(AVERROR(ENOMEM));
  return packet;
}

void setDecoderThreads(AVCodecContext& context, int threads, FrameDelay delay) {
  context.thread_count = threads;
  context.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // dav1d decoding several frames at once reports damage late or not at all, so a verdict would change with the
  // thread count. One frame at a time, its threads share each frame and mostly wait on each other there: beside the
  // styling and the encoder a reading decoded as fast on one thread at two cores, and faster at eight.
  const bool ownThreads = context.codec && (context.codec->capabilities & AV_CODEC_CAP_OTHER_THREADS);
  if (delay == FrameDelay::oneFrame && context.codec_id == AV_CODEC_ID_AV1 && ownThreads) {
    context.thread_count = 1;
    context.flags |= AV_CODEC_FLAG_LOW_DELAY;
  }
}

CodecContextPtr openDecoder(const AVStream& stream, int threads, FrameDelay delay) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) throw MediaFrameworkError(AVERROR_DECODER_NOT_FOUND);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) throw MediaFrameworkError(AVERROR(ENOMEM));
  checkFFmpeg(avcodec_parameters_to_context(context.get(), stream.codecpar));
  context->pkt_timebase = stream.time_base;
  setDecoderThreads(*context, threads, delay);
  checkFFmpeg(avcodec_open2(context.get(), codec, nullptr));
  return context;
}

}  // namespace tarnwick::video
