#include "helpers/video_probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>

namespace tarnwick::testing {

std::optional<VideoFacts> probeVideo(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(raw, [](AVFormatContext* f) {
    avformat_close_input(&f);
  });
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  const AVCodecParameters* parameters = format->streams[index]->codecpar;
  VideoFacts facts{parameters->codec_id, parameters->width, parameters->height, 0};
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) ++facts.frames;
    av_packet_unref(packet.get());
  }
  return facts;
}

}  // namespace tarnwick::testing
