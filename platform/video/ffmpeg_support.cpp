#include "platform/video/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <mutex>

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

void OutputFormatDeleter::operator()(AVFormatContext* format) const {
  if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
  avformat_free_context(format);
}

InputFormatPtr openInputFile(const std::string& path) { return openInputFile(path, AVIOInterruptCB{nullptr, nullptr}); }

InputFormatPtr openInputFile(const std::string& path, const AVIOInterruptCB& interrupt) {
  quietFFmpegLogging();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaFrameworkError(AVERROR(ENOMEM));
  raw->interrupt_callback = interrupt;
  auto check = [&path](int result) {
    if (result < 0) {
      throw UnreadableSourceError(result, "Could not open " + path + " as a video: " + ffmpegErrorText(result) + ".");
    }
  };
  // On failure avformat_open_input frees the context itself.
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr));
  InputFormatPtr format(raw);
  check(avformat_find_stream_info(format.get(), nullptr));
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

std::string cutShortText(const std::string& path, double dataEndSeconds, double declaredSeconds,
                         std::string_view declaredBy) {
  return "The video data of " + path + " ends at " + fixedNumberText(dataEndSeconds, 2) + " s, before the " +
         fixedNumberText(declaredSeconds, 2) + " s " + std::string(declaredBy) + " declares: the file is cut short.";
}

std::string damagedDataText(const std::string& path, double seconds, const std::string& detail) {
  return "The video data of " + path + " is damaged at " + fixedNumberText(seconds, 2) + " s: " + detail + ".";
}

bool isDamagedFrame(const AVFrame& frame) {
  return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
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

CodecContextPtr openDecoder(const AVStream& stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) throw MediaFrameworkError(AVERROR_DECODER_NOT_FOUND);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) throw MediaFrameworkError(AVERROR(ENOMEM));
  checkFFmpeg(avcodec_parameters_to_context(context.get(), stream.codecpar));
  context->pkt_timebase = stream.time_base;
  context->thread_count = threads;
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  checkFFmpeg(avcodec_open2(context.get(), codec, nullptr));
  return context;
}

}  // namespace tarnwick::video
