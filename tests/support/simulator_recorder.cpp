// The stand-in xcrun's `io <udid> recordVideo`: writes the device's screen as H.264 in an MP4, in real time, until
// SIGINT, then finishes the file (as simctl does). SIGTERM and SIGKILL end it without a trailer. An ignored SIGINT
// stays ignored (a fault of the stand-in xcrun); $TARNWICK_STAND_IN_RECORD_SECONDS ends the recording by itself.
//
// Started by the stand-in xcrun, which replaces itself with this program: simulator_recorder <destination>
// [<screen png>]. Without a screen image it records a drawn screen that scrolls.
#include "stand_in_screen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

template <class T, void (*Free)(T**)>
struct FreeWith {
  void operator()(T* p) const { Free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, FreeWith<AVCodecContext, avcodec_free_context>>;
using Frame = std::unique_ptr<AVFrame, FreeWith<AVFrame, av_frame_free>>;
using Packet = std::unique_ptr<AVPacket, FreeWith<AVPacket, av_packet_free>>;
struct FormatFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatFree>;
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: simulator_recorder <destination> [<screen png>]");
  const std::string destination = argv[1];
  std::optional<stand_in::Picture> given;
  if (argc > 2 && *argv[2]) given = stand_in::readPNG(argv[2]);

  av_log_set_level(AV_LOG_ERROR);
  struct sigaction previous {};
  sigaction(SIGINT, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
  }
  const char* limitText = std::getenv("TARNWICK_STAND_IN_RECORD_SECONDS");
  const double limit = limitText && *limitText ? std::atof(limitText) : 0;

  const stand_in::Picture first = given ? *given : stand_in::drawScreen(590, 1278, 0);
  const int width = first.width & ~1, height = first.height & ~1;

  AVFormatContext* rawFormat = nullptr;
  if (avformat_alloc_output_context2(&rawFormat, nullptr, "mp4", destination.c_str()) < 0 || !rawFormat) {
    fail("Error: could not create " + destination);
  }
  FormatContext format(rawFormat);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) fail("Error: no H.264 encoder");
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  CodecContext context(avcodec_alloc_context3(codec));
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, 30};
  context->framerate = AVRational{30, 1};
  context->gop_size = 30;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) fail("Error: could not open the H.264 encoder");
  avcodec_parameters_from_context(stream->codecpar, context.get());
  stream->time_base = context->time_base;
  if (avio_open(&format->pb, destination.c_str(), AVIO_FLAG_WRITE) < 0) fail("Error: could not open " + destination);
  if (avformat_write_header(format.get(), nullptr) < 0) fail("Error: could not write " + destination);

  Frame frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) fail("Error: out of memory");
  std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(first.width, first.height, AV_PIX_FMT_RGBA, width,
                                                              height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                                              nullptr, nullptr));
  Packet packet(av_packet_alloc());
  auto writePackets = [&] {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(format.get(), packet.get());
    }
  };

  const auto start = std::chrono::steady_clock::now();
  int64_t nextPts = 0;
  bool announced = false;
  while (!gInterrupted) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (limit > 0 && elapsed >= limit && announced) break;
    const stand_in::Picture picture = given ? first : stand_in::drawScreen(first.width, first.height, elapsed);
    const uint8_t* source[1] = {picture.rgba.data()};
    const int stride[1] = {picture.width * 4};
    av_frame_make_writable(frame.get());
    sws_scale(scale.get(), source, stride, 0, picture.height, frame->data, frame->linesize);
    // Timestamps follow the wall clock, so the video lasts as long as the recording did.
    frame->pts = std::max(nextPts, static_cast<int64_t>(std::llround(elapsed * 30)));
    nextPts = frame->pts + 1;
    avcodec_send_frame(context.get(), frame.get());
    writePackets();
    if (!announced) {
      std::fputs("Recording started\n", stderr);
      announced = true;
    }
    const auto due = start + std::chrono::microseconds(nextPts * 1000000 / 30);
    while (!gInterrupted && std::chrono::steady_clock::now() < due) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  avcodec_send_frame(context.get(), nullptr);
  writePackets();
  av_write_trailer(format.get());
  std::fprintf(stderr, "Wrote video to: %s\n", destination.c_str());
  return 0;
}
