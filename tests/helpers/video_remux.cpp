/*
 * Copies encoded video packets into a new container without decoding them, changing only what the
 * container holds around them. Each input gets one output stream, declared before the header is
 * written; then the packets follow, source after source, then the optional subtitle cue and the
 * trailer. The header call may replace the time bases asked for, so timestamps are converted only
 * after it. FFmpeg's error codes become exceptions, and smart pointers release what was opened on
 * the way out.
 */
#include "tests/helpers/video_remux.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/video/ffmpeg_support.h"

namespace tarnwick::fixtures {
namespace {

// FFmpeg reports failure as a negative value, so zero and positive results pass;
// avformat_write_header, for one, has more than one success value.
void check(int result, const std::string& what) {
  if (result < 0) throw std::runtime_error("remux: " + what + ": " + video::ffmpegErrorText(result));
}

int firstVideoStream(const AVFormatContext& input) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  }
  throw std::runtime_error("remux: no video stream");
}

// A pipe's end of the output: writes go to the file, seeks are refused.
int writeToFile(void* file, std::uint8_t* data, int size) {
  // A short write counts as a failure even when some of the bytes reached the file.
  return std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(file)) ==
                 static_cast<std::size_t>(size)
             ? size
             : AVERROR(EIO);
}

// av_bsf_free wants the address of a pointer, which it sets to null; here that is the deleter's
// own copy.
struct BsfDeleter {
  void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};

// One input with the stream it feeds. `output` is borrowed from the output context, which owns its
// streams, and `toStartCodes` stays null unless H.264 goes into an AVI.
struct Source {
  video::InputFormatPtr input;
  int videoIndex = -1;
  AVStream* output = nullptr;
  // AVI holds H.264 with start codes, as a stream does, not with the lengths an MP4 uses.
  std::unique_ptr<AVBSFContext, BsfDeleter> toStartCodes{};
};

struct AvioDeleter {
  void operator()(AVIOContext* context) const {
    // avio_context_free does not free the buffer. It is taken from the context, not from the
    // pointer first allocated, because FFmpeg may have replaced it since.
    av_freep(&context->buffer);
    avio_context_free(&context);
  }
};

// `from` and then `after`, read through FFmpeg's concat demuxer from a list written beside `to`.
video::InputFormatPtr openJoined(const std::filesystem::path& from, const std::vector<std::filesystem::path>& after,
                                 const std::filesystem::path& to) {
  // For "joined.mkv" the list is "joined.parts.txt" in the same folder.
  const std::filesystem::path list = std::filesystem::path(to).replace_extension(".parts.txt");
  {
    // The inner block closes the stream, so the list is completely written before FFmpeg opens it.
    std::ofstream out(list);
    out << "file '" << from.string() << "'\n";
    for (const std::filesystem::path& part : after) out << "file '" << part.string() << "'\n";
    if (!out) throw std::runtime_error("remux: cannot write " + list.string());
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "safe", "0", 0);  // absolute paths
  AVFormatContext* raw = nullptr;
  // A failed open frees the context itself, so `raw` needs no owner until the check has passed.
  // The options are freed before that check because it may throw.
  const int opened = avformat_open_input(&raw, list.string().c_str(), av_find_input_format("concat"), &options);
  av_dict_free(&options);
  check(opened, "open " + list.string());
  video::InputFormatPtr input(raw);
  check(avformat_find_stream_info(input.get(), nullptr), "stream info");
  return input;
}

}  // namespace

void remuxVideoFixture(const std::filesystem::path& from, const std::filesystem::path& to, const RemuxSpec& spec) {
  std::vector<Source> sources;
  // Refused before anything is opened, so a wrong combination leaves neither a list nor an output
  // file.
  if (!spec.followedBy.empty() && (spec.startAt || spec.secondVideo || spec.subtitleUntil)) {
    throw std::runtime_error("remux: files joined are copied as they are");
  }
  sources.push_back(
      {spec.followedBy.empty() ? video::openInputFile(from.string()) : openJoined(from, spec.followedBy, to)});
  if (spec.secondVideo) sources.push_back({video::openInputFile(spec.secondVideo->string())});

  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, nullptr, to.string().c_str()), "output");
  const video::OutputFormatPtr output(raw);
  for (Source& source : sources) {
    source.videoIndex = firstVideoStream(*source.input);
    source.output = avformat_new_stream(output.get(), nullptr);
    if (!source.output) throw std::runtime_error("remux: no stream");
    check(avcodec_parameters_copy(source.output->codecpar, source.input->streams[source.videoIndex]->codecpar),
          "parameters");
    // The tag belongs to the source's container and may be unknown to the target's; 0 lets the
    // muxer choose.
    source.output->codecpar->codec_tag = 0;
    source.output->time_base = source.input->streams[source.videoIndex]->time_base;
    const AVStream& in = *source.input->streams[source.videoIndex];
    if (spec.asTheCommandWrites) {
      check(av_dict_copy(&source.output->metadata, in.metadata, 0), "tags");
      source.output->avg_frame_rate = in.avg_frame_rate;
      source.output->sample_aspect_ratio = in.codecpar->sample_aspect_ratio;
    }
    if (to.extension() == ".avi") {
      // AVI counts a frame's slots in its own rate, one packet a slot.
      source.output->time_base = av_inv_q(in.avg_frame_rate);
      if (in.codecpar->codec_id == AV_CODEC_ID_H264) {
        AVBSFContext* filter = nullptr;
        check(av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &filter), "filter");
        source.toStartCodes.reset(filter);
        check(avcodec_parameters_copy(filter->par_in, in.codecpar), "filter parameters");
        filter->time_base_in = in.time_base;
        check(av_bsf_init(filter), "filter init");
        // The filter's output parameters replace those copied earlier, since the filter rewrites
        // the codec's extra data too. They bring the source's tag back, so it is cleared again.
        check(avcodec_parameters_copy(source.output->codecpar, filter->par_out), "parameters");
        source.output->codecpar->codec_tag = 0;
      }
    }
  }
  AVStream* subtitles = nullptr;
  if (spec.subtitleUntil) {
    subtitles = avformat_new_stream(output.get(), nullptr);
    if (!subtitles) throw std::runtime_error("remux: no stream");
    subtitles->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    // WebM takes WebVTT as its text format; the other extensions get SubRip.
    subtitles->codecpar->codec_id = to.extension() == ".webm" ? AV_CODEC_ID_WEBVTT : AV_CODEC_ID_SUBRIP;
    subtitles->time_base = AVRational{1, 1000};
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipeFile(nullptr, &std::fclose);
  std::unique_ptr<AVIOContext, AvioDeleter> pipe;
  if (spec.throughPipe) {
    pipeFile.reset(std::fopen(to.string().c_str(), "wb"));
    if (!pipeFile) throw std::runtime_error("remux: cannot write " + to.string());
    constexpr int kBufferSize = 65536;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    pipe.reset(avio_alloc_context(buffer, kBufferSize, 1, pipeFile.get(), nullptr, &writeToFile, nullptr));
    if (!pipe) throw std::runtime_error("remux: no I/O context");
    // Without seeking, the muxer cannot go back to fill in sizes, a duration or an index.
    pipe->seekable = 0;
    output->pb = pipe.get();
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else {
    check(avio_open(&output->pb, to.string().c_str(), AVIO_FLAG_WRITE), "open " + to.string());
  }
  // The pipe is ours, not the context's to close, on every way out.
  struct DetachPipe {
    AVFormatContext* format;
    bool ours;
    ~DetachPipe() {
      if (ours) format->pb = nullptr;
    }
  } detach{output.get(), spec.throughPipe};
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : spec.muxerOptions) av_dict_set(&options, key.c_str(), value.c_str(), 0);
  const int header = avformat_write_header(output.get(), &options);
  av_dict_free(&options);
  check(header, "header");

  const video::PacketPtr packet = video::makePacket();
  for (Source& source : sources) {
    AVStream& in = *source.input->streams[source.videoIndex];
    std::int64_t shift = 0;
    if (spec.startAt) {
      // The shift is in the input's own units: 1.5 s at 1/15360 is 23040. The seek lands on a
      // keyframe at or before it; one at 1 s (15360) is then written at -7680, half a second
      // before zero.
      shift = std::llround(*spec.startAt / av_q2d(in.time_base));
      check(av_seek_frame(source.input.get(), source.videoIndex, shift, AVSEEK_FLAG_BACKWARD), "seek");
    }
    // The index counts packets of all streams, audio included, and starts again at 0 for each
    // source. Skipped packets count too, as `continue` still advances it.
    for (int index = 0;; ++index) {
      const int read = av_read_frame(source.input.get(), packet.get());
      if (read == AVERROR_EOF) break;
      check(read, "read");
      if (packet->stream_index != source.videoIndex || std::ranges::find(spec.dropped, index) != spec.dropped.end()) {
        av_packet_unref(packet.get());
        continue;
      }
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
      // The output's time base is read here, after the header, because the muxer may have changed
      // it.
      av_packet_rescale_ts(packet.get(), in.time_base, source.output->time_base);
      packet->stream_index = source.output->index;
      packet->pos = -1;
      if (!source.toStartCodes) {
        // The call takes over the packet's data and leaves the packet blank, so it can be reused
        // without an unref. The muxer orders the tracks, which arrive here one after another.
        check(av_interleaved_write_frame(output.get(), packet.get()), "write");
        continue;
      }
      check(av_bsf_send_packet(source.toStartCodes.get(), packet.get()), "filter");
      // One packet in may give none or several out. Sending emptied `packet`, so it can receive
      // the results.
      while (av_bsf_receive_packet(source.toStartCodes.get(), packet.get()) == 0) {
        check(av_interleaved_write_frame(output.get(), packet.get()), "write");
      }
    }
  }
  if (subtitles) {
    const std::string text = to.extension() == ".webm" ? "hello" : "hello\n";
    check(av_new_packet(packet.get(), static_cast<int>(text.size())), "subtitle");
    std::copy(text.begin(), text.end(), packet->data);
    packet->stream_index = subtitles->index;
    packet->pts = packet->dts = 0;
    // An end of 2.5 s is 2500 ms, converted to whatever time base the muxer settled on. As the cue
    // starts at 0, its duration is also its end.
    packet->duration = av_rescale_q(static_cast<std::int64_t>(*spec.subtitleUntil * 1000), AVRational{1, 1000},
                                    subtitles->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    check(av_interleaved_write_frame(output.get(), packet.get()), "write subtitle");
  }
  check(av_write_trailer(output.get()), "trailer");
  // Pushes what is still buffered through writeToFile while the file is open.
  if (pipe) avio_flush(pipe.get());
}

}  // namespace tarnwick::fixtures
