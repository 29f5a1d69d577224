// The container byte walks: a transport stream's packet counters, an MP4's box chain and fragments, a Matroska
// Segment's elements, each read from a file of any bytes. None may read out of bounds, hang, or name a place the
// file's own bytes rule out.
//
// Input: two bytes of the PID the transport stream is asked about, four bytes of a position asked about in the
// Matroska walk (big-endian), then the file.
#include "fuzz/fuzz_support.h"
#include "platform/video/container_account.h"
#include "platform/video/mp4_sample_table.h"
#include "platform/video/transport_stream_continuity.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tarnwick::video;

namespace {

void checkTransportStream(const std::string& path, std::int64_t size, int pid) {
  TransportStreamContinuity continuity(path);
  const auto check = [&](std::int64_t to) {
    const TransportStreamContinuity::Breaks breaks = continuity.readTo(to, pid);
    if (breaks.first && (*breaks.first < 0 || *breaks.first > size)) __builtin_trap();
    // A break on the PID asked about is a break on some PID, and none comes before the first.
    if (breaks.firstOnPid && (!breaks.first || *breaks.firstOnPid < *breaks.first)) __builtin_trap();
  };
  // Forward as the demuxer reads, packet by packet in each of the sizes a stream may have, then back to the start.
  for (const std::int64_t step : {188, 192, 204}) {
    for (std::int64_t to = 0; to < size; to += step) check(to);
    continuity.restart();
  }
  check(size / 2);
  check(0);
  check(size + 188);
}

void checkMp4(const std::string& path, std::int64_t size) {
  if (const std::optional<std::int64_t> broken = mp4BoxChainBreak(path); broken && (*broken < 0 || *broken >= size)) {
    __builtin_trap();
  }
  std::int64_t previous = -1;
  for (const Mp4Fragment& fragment : mp4Fragments(path)) {
    if (fragment.position <= previous || fragment.position >= size) __builtin_trap();
    // A run lists no more samples than its box has bytes for.
    for (const Mp4Fragment::Track& track : fragment.tracks) {
      if (track.samples > static_cast<std::uint64_t>(size)) __builtin_trap();
    }
    previous = fragment.position;
  }
  mp4BoxesFit(path);
  mp4SampleTableEnd(path, 1);
  // Chunks lie within the file, in the order of their offsets.
  if (const std::optional<std::vector<Mp4Bytes>> chunks = mp4SampleTableChunks(path, 1)) {
    std::int64_t start = 0;
    for (const Mp4Bytes& chunk : *chunks) {
      if (chunk.start < start || chunk.end <= chunk.start || chunk.start > size) __builtin_trap();
      start = chunk.start;
    }
  }
  mp4CompositionOffsets(path, 1);
  if (mp4TableDecodingShift(path, 1) < 0) __builtin_trap();
  mp4HasMovieFragments(path);
  mp4EndsInFragmentIndex(path);
}

void checkMatroska(const std::string& path, const std::string& bytes, std::int64_t position) {
  matroskaSegmentEnd(bytes.substr(0, 4096));
  matroskaFramesWhole(path);
  for (const std::int64_t at : {position, static_cast<std::int64_t>(bytes.size()) / 2}) {
    if (const std::optional<std::int64_t> end = matroskaClusterEndHolding(path, at); end && *end <= at) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const int pid = (data[0] << 8 | data[1]) & 0x1FFF;
  const std::int64_t position = std::int64_t{data[2]} << 24 | data[3] << 16 | data[4] << 8 | data[5];
  const std::string bytes(tarnwick::fuzz::bytes(data + 6, size - 6));
  const tarnwick::fuzz::MemoryFile file;
  file.writeAll(bytes);
  const auto fileSize = static_cast<std::int64_t>(bytes.size());
  checkTransportStream(file.path(), fileSize, pid);
  checkMp4(file.path(), fileSize);
  checkMatroska(file.path(), bytes, position);
  return 0;
}
