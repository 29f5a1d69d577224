/*
 * Turns the producer's picture buffers into an H.264 MP4 on a detached thread. Buffer indices
 * circulate: dequeueBuffer takes one from the free list, appendBuffer queues it with its frame
 * index, and the encoder thread encodes it and puts it back. One mutex and one condition variable
 * guard that traffic, the request flags and the status. The calls run in order: construct,
 * startWriting, dequeue and append in turn, then finishWriting, whose result shows later in
 * status(). The state is shared by the writer and the thread, so either may go first.
 */
#include "platform/video/video_file_writer.h"

#include "platform/image/image.h"
#include "platform/video/ffmpeg_support.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::array<const char*, 10> kX264Presets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                      "medium",    "slow",      "slower",   "veryslow", "placebo"};

}  // namespace

// An unset or empty variable gives the default silently; the match is exact, so "Fast" is reported
// as unknown.
std::string configuredX264Preset() {
  const char* value = std::getenv("TARNWICK_VIDEO_X264_PRESET");
  if (!value || !*value) return "veryfast";
  for (const char* preset : kX264Presets) {
    if (std::string_view(value) == preset) return preset;
  }
  std::fprintf(stderr, "tarnwick-mcp: TARNWICK_VIDEO_X264_PRESET \"%s\" is not an x264 preset; using veryfast.\n",
               value);
  return "veryfast";
}

// Shared by the writer object and its thread; the last of them to let go frees the FFmpeg
// contexts.
struct VideoFileWriter::State {
  VideoWriterSettings settings;
  std::string path;

  // Owned by the encoder thread once it runs.
  video::OutputFormatPtr output;
  video::CodecContextPtr encoder;
  AVStream* stream = nullptr;
  video::PacketPtr packet;
  std::vector<video::FramePtr> buffers;  // yuv420p

  // Guards the fields below once the thread runs. Encoding and muxing happen outside it, so the
  // producer's calls don't wait for a slow encode.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> freeBuffers;
  std::deque<std::pair<int, std::int64_t>> queued;  // buffer, frame index
  // Index of the buffer the producer is filling, or -1 when it holds none.
  int dequeued = -1;
  bool markedFinished = false;
  bool finishRequested = false;
  bool cancelRequested = false;
  VideoWriterStatus status = VideoWriterStatus::unknown;
  std::optional<std::string> error;

  // The first outcome stands: a failure that arrives after a cancel changes neither the status nor
  // the error text.
  void setFailed(const std::string& text) {
    std::lock_guard lock(mutex);
    if (status == VideoWriterStatus::writing || status == VideoWriterStatus::unknown) {
      status = VideoWriterStatus::failed;
      error = text;
    }
    changed.notify_all();
  }

  // Sends a frame (or the flush) and muxes every packet that comes out.
  void encode(AVFrame* frame) {
    video::checkFFmpeg(avcodec_send_frame(encoder.get(), frame), "Could not encode a video frame");
    // One frame in may give no packet or several, since x264 holds frames back for reordering.
    // EAGAIN means it wants more input, EOF that the flush is done.
    for (;;) {
      const int code = avcodec_receive_packet(encoder.get(), packet.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      video::checkFFmpeg(code, "Could not encode a video frame");
      if (packet->duration == 0) packet->duration = 1;  // constant rate: one frame; the last one counts too
      // The muxer may replace the stream's time base when the header is written. With 1/30 in the
      // encoder and 1/15360 in the stream, pts 30 becomes 15360.
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      video::checkFFmpeg(av_interleaved_write_frame(output.get(), packet.get()), "Could not write the video file");
    }
  }

  // The frame index serves directly as the timestamp because the encoder's time base is one frame:
  // index 45 at 30 frames a second is 1.5 seconds.
  void encodeBuffer(int index, std::int64_t frameIndex) {
    AVFrame* frame = buffers[static_cast<std::size_t>(index)].get();
    frame->pts = frameIndex;
    encode(frame);
    // The encoder copies what it keeps; should it still hold the buffer, the producer gets a fresh one.
    video::checkFFmpeg(av_frame_make_writable(frame), "Could not prepare a video frame");
  }

  // The encoder thread's whole life: one queued buffer per turn, then the flush and the trailer
  // once the queue is empty and a finish was asked for. A cancel wins over both and leaves without
  // a trailer.
  void run() {
    try {
      for (;;) {
        std::pair<int, std::int64_t> job{-1, 0};
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [this] { return cancelRequested || !queued.empty() || finishRequested; });
          if (cancelRequested) break;
          // Looked at before the finish request, so frames queued before finishWriting are still
          // encoded. With the queue empty, job.first stays -1 and the code below completes the
          // file.
          if (!queued.empty()) {
            job = queued.front();
            queued.pop_front();
          }
        }
        if (job.first >= 0) {
          encodeBuffer(job.first, job.second);
          std::lock_guard lock(mutex);
          // Put back after encodeBuffer has made the frame writable, so the next dequeue sees the
          // plane pointers that are current then.
          freeBuffers.push_back(job.first);
          changed.notify_all();
          continue;
        }
        // A null frame starts the flush: the frames x264 still holds come out and are muxed before
        // the trailer.
        encode(nullptr);
        video::checkFFmpeg(av_write_trailer(output.get()), "Could not complete the video file");
        // Closing writes out what is still buffered, so an error here also fails the file. The
        // status turns to completed after this step, not before.
        video::checkFFmpeg(avio_closep(&output->pb), "Could not close the video file");
        std::lock_guard lock(mutex);
        // A cancel that came in while the trailer was being written keeps its status.
        if (status == VideoWriterStatus::writing) status = VideoWriterStatus::completed;
        changed.notify_all();
        break;
      }
    } catch (const std::exception& failure) {
      // An exception leaving a thread's function would end the process, so it becomes the writer's
      // status and text instead.
      setFailed(failure.what());
    }
    // The contexts go with the last owner; a cancelled writer's file is left unfinished.
  }
};

// Creates or truncates the file at once, so a path that cannot be written shows up here and not at
// the first frame. Encoder settings are not checked until startWriting.
VideoFileWriter::VideoFileWriter(const std::string& path, const VideoWriterSettings& settings)
    : state_(std::make_shared<State>()) {
  video::quietFFmpegLogging();
  state_->settings = settings;
  state_->path = path;
  AVFormatContext* raw = nullptr;
  video::checkFFmpeg(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()),
               "Could not create an MP4 writer for " + path);
  state_->output.reset(raw);
  video::checkFFmpeg(avio_open(&state_->output->pb, path.c_str(), AVIO_FLAG_WRITE), "Could not create " + path);
}

// Asks the thread to stop and returns without joining it. After a completed or failed write the
// status is left as it was.
VideoFileWriter::~VideoFileWriter() { cancelWriting(); }

bool VideoFileWriter::startWriting() {
  State& s = *state_;
  try {
    const VideoWriterSettings& settings = s.settings;
    // 4:2:0 stores one chroma sample for each 2x2 block, so odd sizes are refused: 1280x720
    // passes, 1281x720 does not.
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2 ||
        !Image::sizeIsAllowed(settings.width, settings.height)) {
      throw video::MediaFrameworkError("The output size " + std::to_string(settings.width) + "x" +
                              std::to_string(settings.height) + " cannot be encoded.");
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw video::MediaFrameworkError("The libx264 encoder is not available.");
    s.encoder.reset(avcodec_alloc_context3(codec));
    if (!s.encoder) throw video::MediaFrameworkError("Could not allocate the H.264 encoder.");
    AVCodecContext& e = *s.encoder;
    e.width = settings.width;
    e.height = settings.height;
    e.pix_fmt = AV_PIX_FMT_YUV420P;
    e.time_base = AVRational{1, settings.frameRate};
    e.framerate = AVRational{settings.frameRate, 1};
    e.bit_rate = settings.averageBitRate;
    e.color_primaries = AVCOL_PRI_BT709;
    e.color_trc = AVCOL_TRC_BT709;
    e.colorspace = AVCOL_SPC_BT709;
    e.color_range = AVCOL_RANGE_MPEG;
    e.thread_count = settings.encoderThreads;
    // MP4 keeps the H.264 parameter sets in its header rather than in the packets. The flag must
    // be set before the encoder opens, so that they are there for avcodec_parameters_from_context
    // to copy.
    if (s.output->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(e.priv_data, "preset", settings.x264Preset.c_str(), 0);
    video::checkFFmpeg(avcodec_open2(&e, codec, nullptr), "Could not open the H.264 encoder");

    s.stream = avformat_new_stream(s.output.get(), nullptr);
    if (!s.stream) throw video::MediaFrameworkError("Could not add the H.264 video stream.");
    video::checkFFmpeg(avcodec_parameters_from_context(s.stream->codecpar, &e), "Could not describe the H.264 stream");
    s.stream->time_base = e.time_base;
    s.stream->avg_frame_rate = e.framerate;
    AVDictionary* options = nullptr;
    // Has the trailer step move the index ahead of the media data, which means rewriting the
    // file's data at the end.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(s.output.get(), &options);
    // Freed before the result is checked, because the check throws on failure.
    av_dict_free(&options);
    video::checkFFmpeg(header, "Could not write the MP4 header");

    s.packet = video::makePacket();
    // At least one buffer, whatever the settings say. Position i in `buffers` is the index that
    // travels through the free list and the queue; the vector does not change after this loop.
    for (int i = 0; i < std::max(settings.bufferCount, 1); ++i) {
      video::FramePtr frame = video::makeFrame();
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = settings.width;
      frame->height = settings.height;
      frame->color_primaries = AVCOL_PRI_BT709;
      frame->color_trc = AVCOL_TRC_BT709;
      frame->colorspace = AVCOL_SPC_BT709;
      frame->color_range = AVCOL_RANGE_MPEG;
      video::checkFFmpeg(av_frame_get_buffer(frame.get(), 0), "Could not allocate a video frame");
      s.buffers.push_back(std::move(frame));
      s.freeBuffers.push_back(i);
    }
  } catch (const std::exception& failure) {
    s.setFailed(failure.what());
    return false;
  }
  {
    std::lock_guard lock(s.mutex);
    // Set before the thread starts: run() moves to completed from writing alone, and dequeueBuffer
    // gives nothing in another state.
    s.status = VideoWriterStatus::writing;
  }
  // The lambda's copy of the pointer keeps the state alive after the writer object is destroyed.
  std::thread([state = state_] { state->run(); }).detach();
  return true;
}

image::YUV420View VideoFileWriter::dequeueBuffer() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.status != VideoWriterStatus::writing || s.markedFinished || s.freeBuffers.empty()) return {};
  // A buffer is taken from the free list when the producer holds none; otherwise the one it
  // already holds is shown again, so repeated calls don't drain the pool.
  if (s.dequeued < 0) {
    s.dequeued = s.freeBuffers.front();
    s.freeBuffers.pop_front();
  }
  // The view points into the pool's frame without copying. Rows may be padded, so step by the
  // stride, not the width.
  const AVFrame& frame = *s.buffers[static_cast<std::size_t>(s.dequeued)];
  image::YUV420View view;
  for (int plane = 0; plane < 3; ++plane) {
    view.planes[plane] = frame.data[plane];
    view.strides[plane] = frame.linesize[plane];
  }
  view.width = frame.width;
  view.height = frame.height;
  return view;
}

// After this the buffer is the encoder thread's, and the producer must not write to it through an
// old view. Frame indices must increase, since they become the timestamps.
bool VideoFileWriter::appendBuffer(std::int64_t frameIndex) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.status != VideoWriterStatus::writing || s.dequeued < 0) return false;
  s.queued.emplace_back(s.dequeued, frameIndex);
  s.dequeued = -1;
  s.changed.notify_all();
  return true;
}

// Stops further dequeues but does not wake the thread; the file is completed after finishWriting.
void VideoFileWriter::markAsFinished() {
  std::lock_guard lock(state_->mutex);
  state_->markedFinished = true;
}

bool VideoFileWriter::isReadyForMoreMediaData() const {
  std::lock_guard lock(state_->mutex);
  return state_->status == VideoWriterStatus::writing && !state_->markedFinished &&
         (!state_->freeBuffers.empty() || state_->dequeued >= 0);
}

VideoWriterStatus VideoFileWriter::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::optional<std::string> VideoFileWriter::errorText() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

// Returns at once; the thread still has the queue, the flush and the trailer to do, so the caller
// watches status() for the end.
void VideoFileWriter::finishWriting() {
  std::lock_guard lock(state_->mutex);
  state_->markedFinished = true;
  state_->finishRequested = true;
  state_->changed.notify_all();
}

// Frames still queued are dropped. The thread sees the flag between frames, so an encode already
// running goes on to its end.
void VideoFileWriter::cancelWriting() {
  std::lock_guard lock(state_->mutex);
  state_->cancelRequested = true;
  if (state_->status == VideoWriterStatus::writing || state_->status == VideoWriterStatus::unknown) {
    state_->status = VideoWriterStatus::cancelled;
  }
  state_->changed.notify_all();
}

}  // namespace tarnwick
