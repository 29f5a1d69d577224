#pragma once
// What an MP4 file's sample tables say of when each sample of a track is shown, beside the decoding times FFmpeg's
// index gives: the composition offset of every sample, in decoding order. A file cut short keeps its sample table
// (in front of the data), and a fragmented one the run of its last fragment (in front of that fragment's data), so
// the samples the cut took are known exactly, and with their offsets, which of them is shown first, whichever
// reading looks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::video {

// The composition offsets of the samples of track `trackId`, one a sample in decoding order, in the track's time
// units: those of its sample table (`ctts`), then those its movie fragments' track runs list (`trun`), for every
// fragment whose box the file holds whole; zeros where the track has none. Offsets are signed, as every writer and
// FFmpeg take them. Absent when the movie box, the track's sample table or a run cannot be read, or when they list
// more samples than the file has bytes.
std::optional<std::vector<std::int64_t>> mp4CompositionOffsets(const std::string& path, int trackId);

// How much earlier than written the demuxer times the decoding of the samples the movie box's own table lists for
// track `trackId`, in the track's time units: as far as its most negative composition offset (`ctts`) reaches, so
// that no sample is shown before it is decoded. It shows them at their written times still, and times the samples of
// fragments (`trun`) as written, but shows those that much later. 0 for a table without negative offsets, or none.
std::int64_t mp4TableDecodingShift(const std::string& path, int trackId);

// Where the samples that the movie box's own table holds for track `trackId` end, in decoding time, as the demuxer
// times them: their `stts` durations, over as many samples as `stsz` holds (a time table that counts one more or one
// fewer changes no sample's time), in the track's time units (a fragmented file's first fragment starts there when
// none is lost between). Absent when the movie box or the track's table cannot be read.
std::optional<std::uint64_t> mp4SampleTableEnd(const std::string& path, int trackId);

// A stretch of the file's bytes, [start, end).
struct Mp4Bytes {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Mp4Bytes&) const = default;
};

// Where the samples that the movie box's own table lists for track `trackId` lie in the file: its chunks, each from
// its offset (`stco`, `co64`) over the sizes of the samples it holds (`stsc`, `stsz`), in the order of their
// offsets. Which side of any fragment those bytes lie on is the writer's choice. Absent when the movie box or those
// tables cannot be read, or do not agree on the samples they count.
std::optional<std::vector<Mp4Bytes>> mp4SampleTableChunks(const std::string& path, int trackId);

}  // namespace tarnwick::video
