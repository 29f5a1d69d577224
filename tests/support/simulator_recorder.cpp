// The stand-in xcrun's `io <udid> recordVideo`: writes the device's screen as H.264 in an MP4, in real time, until
// SIGINT, then finishes the file (as simctl does). SIGTERM and SIGKILL end it without a trailer. An ignored SIGINT
// stays ignored (a fault of the stand-in xcrun); $TARNWICK_STAND_IN_RECORD_SECONDS ends the recording by itself;
// $TARNWICK_STAND_IN_RECORD_EXIT_AFTER_SECONDS makes it die after that long (SIGKILL, no trailer), as a crashed
// recorder would.
//
// Started by the stand-in xcrun, which replaces itself with this program: simulator_recorder <destination>
// [<screen png>]. Without a screen image it records a drawn screen that scrolls. The screen image is watched: when
// the file is replaced (a stand-in app draws its next screen), the following frames show the new one, scaled to
// the size the video started with. Each time a new image reaches the encoder, "Screen image reloaded" goes to
// stderr.
#include "stand_in_screen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

// What tells one screen file from the next: a replacing rename brings a new inode, a rewrite a new time or size.
struct FileIdentity {
  ino_t inode = 0;
  timespec modified{};
  off_t size = -1;
  bool operator==(const FileIdentity& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           size == o.size;
  }
};

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat facts {};
  if (path.empty() || ::stat(path.c_str(), &facts) != 0) return std::nullopt;
  return FileIdentity{facts.st_ino, facts.st_mtim, facts.st_size};
}

// The screen image a path shows, read again only when the file was replaced. A file that is missing or cannot be
// decoded leaves the last good image in place.
class WatchedScreen {
 public:
  explicit WatchedScreen(std::string path) : path_(std::move(path)) { refresh(); }

  // True when a new image was loaded.
  bool refresh() {
    const auto identity = identityOf(path_);
    if (!identity || identity == identity_) return false;
    identity_ = identity;
    auto picture = stand_in::readPNG(path_);
    if (!picture || picture->width < 2 || picture->height < 2) return false;
    picture_ = std::move(picture);
    return true;
  }
  const std::optional<stand_in::Picture>& picture() const { return picture_; }

 private:
  std::string path_;
  std::optional<FileIdentity> identity_;
  std::optional<stand_in::Picture> picture_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: simulator_recorder <destination> [<screen png>]");
  const std::string destination = argv[1];
  WatchedScreen screen(argc > 2 ? argv[2] : "");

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
  const char* deathText = std::getenv("TARNWICK_STAND_IN_RECORD_EXIT_AFTER_SECONDS");
  const double deathAfter = deathText && *deathText ? std::atof(deathText) : -1;  // negative: never

  const stand_in::Picture first = screen.picture() ? *screen.picture() : stand_in::drawScreen(590, 1278, 0);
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
  // Remade only when a replaced screen image has another size.
  std::unique_ptr<SwsContext, ScaleFree> scale;
  Packet packet(av_packet_alloc());
  auto writePackets = [&] {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      // The encoder leaves durations unset; the last frame needs one, or the MP4's edit list cuts it off.
      if (packet->duration <= 0) packet->duration = 1;
      av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(format.get(), packet.get());
    }
  };

  const auto start = std::chrono::steady_clock::now();
  int64_t nextPts = 0;
  bool announced = false;
  stand_in::Picture drawn;
  while (!gInterrupted) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (limit > 0 && elapsed >= limit && announced) break;
    if (deathAfter >= 0 && elapsed >= deathAfter && announced) {
      // What the muxer holds reaches the file; the index never does.
      avio_flush(format->pb);
      raise(SIGKILL);
    }
    const bool reloaded = screen.refresh();
    if (!screen.picture()) drawn = stand_in::drawScreen(first.width, first.height, elapsed);
    const stand_in::Picture& picture = screen.picture() ? *screen.picture() : drawn;
    scale.reset(sws_getCachedContext(scale.release(), picture.width, picture.height, AV_PIX_FMT_RGBA, width, height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) fail("Error: could not scale the screen image");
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
    } else if (reloaded) {
      std::fputs("Screen image reloaded\n", stderr);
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
