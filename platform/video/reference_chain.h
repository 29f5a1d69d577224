#pragma once
// Whether a reference picture is missing from between two pictures read one after another, by what the stream
// itself numbers, whatever the times say: a frame dropped as a packet before muxing (a capture over a network or a
// pipe) spoils every frame after it up to the next clean start, though the file's bytes are whole.
// - H.264: `frame_num` steps by one after every reference picture, so where the sequence allows no gaps in it a
//   larger step is a reference picture that did not arrive, and a picture nothing refers to steps it by none.
// - HEVC: every picture lists the pictures it refers to by their order counts; one that no picture read since the
//   counting started carries did not arrive.
// Only pictures read since the reading last started cleanly prove anything: the first picture after a seek, and
// pictures led by a random access picture a reading started at (RASL, open groups), refer to pictures never read.
// Other codecs carry no such proof. Pure: pictures in, a verdict out.
#include "platform/video/picture_units.h"

#include <cstdint>
#include <deque>
#include <optional>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tarnwick::video {

enum class ReferenceVerdict { whole, missing, cannotTell };

class ReferenceChain {
 public:
  explicit ReferenceChain(AVCodecID codec) : codec_(codec) {}

  // Every picture read, in decoding order. `shownAt`: its presentation tick. Says whether a reference picture is
  // missing right before it.
  ReferenceVerdict note(const PictureFacts& picture, std::int64_t shownAt);
  // A new reading: nothing read before proves anything about what follows.
  void restart();

 private:
  ReferenceVerdict noteH264(const PictureFacts& picture);
  ReferenceVerdict noteHevc(const PictureFacts& picture, std::int64_t shownAt);

  AVCodecID codec_;
  // H.264: the frame number the next picture carries, where the reading has one to go by.
  std::optional<PictureFacts::FrameNumber> expected_;
  // HEVC: the whole order counts of the latest pictures read since the counting started, in decoding order, and
  // where that start is shown: pictures shown before it may refer to pictures before the reading.
  std::deque<std::int64_t> counts_;
  std::optional<std::int64_t> lastCount_;  // the picture decoded last
  std::uint32_t countRange_ = 0;
  bool counting_ = false;
  std::optional<std::int64_t> ledFrom_;
};

}  // namespace tarnwick::video
