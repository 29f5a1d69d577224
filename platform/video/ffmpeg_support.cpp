#include "platform/video/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace tarnwick::video {

std::string ffmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "Unknown FFmpeg error " + std::to_string(code);
  return text;
}

MediaFrameworkError::MediaFrameworkError(int code) : std::runtime_error(ffmpegErrorText(code)), code_(code) {}

MediaFrameworkError::MediaFrameworkError(const std::string& message) : std::runtime_error(message), code_(0) {}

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
  // On failure avformat_open_input frees the context itself.
  checkFFmpeg(avformat_open_input(&raw, path.c_str(), nullptr, nullptr));
  InputFormatPtr format(raw);
  checkFFmpeg(avformat_find_stream_info(format.get(), nullptr));
  return format;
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
