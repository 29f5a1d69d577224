#pragma once
// A fragment of an MP4 that states a start for its samples far past where the rest of its track lies, while the
// fragments after it start before it again (the samples after a pause start after it), or while another track's
// samples in the same fragment all end before it starts: a start damaged, not a pause. Its slots are left empty and
// its samples stand far out of place, and the track's length by the demuxer, which ends where the latest sample
// does, is that start's alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/video/container_account.h"
#include "platform/video/ffmpeg_support.h"

namespace tarnwick::video {

// Whether the fragment at `index` of a track's fragments (the starts they state, in file order; absent where one
// states none) lies far out: past every other one by more than the others span among themselves, with one after it.
bool startsFarOut(std::span<const std::optional<std::uint64_t>> starts, std::size_t index);

// A track's clock as the demuxer reads it: the length of one of its ticks, by the track's id.
struct TrackClock {
  std::uint32_t id = 0;
  AVRational tick{0, 1};
};
std::vector<TrackClock> trackClocks(const AVFormatContext& format);

// Whether the fragment at `index` of `fragments` states a start for track `trackId` past every other start of that
// track and past the end of every sample of another track that the same fragment holds samples of. A writer lays a
// fragment's tracks side by side in time, so that start is damaged, even in the track's last fragment, which has
// none after it to go back. False where a clock is unknown or a fragment does not say where its samples end.
bool startsPastItsOtherTracks(const std::vector<Mp4Fragment>& fragments, std::size_t index, std::uint32_t trackId,
                              std::span<const TrackClock> clocks);

// Those of `fragments` (indices into it) that lie far out among the ones holding samples of track `trackId`: by
// the starts of that track alone, or past the tracks beside it (`clocks`).
std::vector<std::size_t> mp4FragmentsFarOut(const std::vector<Mp4Fragment>& fragments, std::uint32_t trackId,
                                            std::span<const TrackClock> clocks);

// The duration of a fragmented MP4 whose tracks' fragments lie far out, counted as the demuxer counts the file's
// (from the earliest track's start to the latest one's end), but with what the file holds: the video track's far
// samples left out, and another track whose samples lie far out not counted at all, since it says nothing of the
// video's length. Absent for any other file, which keeps the demuxer's duration. The fragment boxes come from
// `fragments` where given, else from the file.
std::optional<double> durationWithoutFarFragments(const AVFormatContext& format, const AVStream& video,
                                                  const FragmentBoxes& fragments = {});

}  // namespace tarnwick::video
