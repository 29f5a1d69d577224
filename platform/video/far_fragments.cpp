/*
 * Finds fragments whose stated start lies implausibly late for their track, and works out how long
 * the file lasts without the time they add. Two tests pick them: one weighs a start against the
 * others of its track in raw ticks, the other against the ends of the tracks beside it, through
 * their clocks. The duration pass then measures, stream by stream, how many ticks those fragments
 * add to the track's end, and takes them off the video track. Where a fragment leaves its end
 * unsaid, a track with far fragments gets no measure and the file no duration.
 */
#include "platform/video/far_fragments.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/video/mp4_sample_table.h"

namespace tarnwick::video {

// Compares in the track's own ticks, so no clock is needed. With starts 0, 100, 5000, 200, index 2
// lies 4800 past the highest other start while the others span 200, so it is far out.
bool startsFarOut(std::span<const std::optional<std::uint64_t>> starts, std::size_t index) {
  if (index >= starts.size() || !starts[index]) return false;
  std::optional<std::uint64_t> lowest, highest;
  bool later = false;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (i == index || !starts[i]) continue;
    lowest = std::min(lowest.value_or(*starts[i]), *starts[i]);
    highest = std::max(highest.value_or(*starts[i]), *starts[i]);
    later = later || i > index;
  }
  // The last fragment has nothing after it to go back: a long pause before it is a recording's own.
  if (!later) return false;
  // A later start was found, so both bounds hold a value here. The first comparison must stay in
  // front: it keeps the unsigned subtraction from wrapping.
  const std::uint64_t own = *starts[index];
  return own > *highest && own - *highest > *highest - *lowest;
}

namespace {

constexpr std::uint64_t kTimelineEnd = std::numeric_limits<std::uint64_t>::max();

// Where a fragment's samples of a track end on its decoding timeline; absent where it does not say.
std::optional<std::uint64_t> decodeEnd(const Mp4Fragment::Track& track) {
  // The sum is capped at the largest value, since a damaged start near it would otherwise wrap
  // round to an early end.
  if (!track.decodeStart || !track.decodeDuration) return std::nullopt;
  return *track.decodeStart > kTimelineEnd - *track.decodeDuration ? kTimelineEnd
                                                                     : *track.decodeStart + *track.decodeDuration;
}

std::optional<AVRational> tickOf(std::span<const TrackClock> clocks, std::uint32_t id) {
  const auto found = std::ranges::find(clocks, id, &TrackClock::id);
  if (found == clocks.end() || found->tick.num <= 0 || found->tick.den <= 0) return std::nullopt;
  return found->tick;
}

// FFmpeg compares signed timestamps; a plain cast would turn a huge damaged start negative and
// make it look early.
std::int64_t ticksHeld(std::uint64_t ticks) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(ticks, std::numeric_limits<std::int64_t>::max()));
}

// Where every sample of track `id` ends, by the fragments that hold its samples; absent where one does not say.
std::optional<std::uint64_t> trackEnd(const std::vector<Mp4Fragment>& fragments, std::uint32_t id) {
  std::optional<std::uint64_t> end;
  for (const Mp4Fragment& fragment : fragments) {
    const Mp4Fragment::Track* track = fragment.track(id);
    if (!track) continue;
    const std::optional<std::uint64_t> own = decodeEnd(*track);
    // One unknown end spoils the maximum, as that fragment might be the one that ends last.
    if (!own) return std::nullopt;
    end = std::max(end.value_or(*own), *own);
  }
  return end;
}

}  // namespace

std::vector<TrackClock> trackClocks(const AVFormatContext& format) {
  std::vector<TrackClock> clocks;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    clocks.push_back({static_cast<std::uint32_t>(stream.id), stream.time_base});
  }
  return clocks;
}

// Needs a start strictly above each other start the track states, and at least one of those. One
// track beside it is then enough: a start of 900000 at 1/90000 is 10 s, past an end of 240000 at
// 1/48000, which is 5 s.
bool startsPastItsOtherTracks(const std::vector<Mp4Fragment>& fragments, std::size_t index, std::uint32_t trackId,
                              std::span<const TrackClock> clocks) {
  if (index >= fragments.size()) return false;
  const Mp4Fragment::Track* own = fragments[index].track(trackId);
  const std::optional<AVRational> tick = tickOf(clocks, trackId);
  if (!own || !own->decodeStart || !tick) return false;
  bool earlier = false;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Mp4Fragment::Track* other = i == index ? nullptr : fragments[i].track(trackId);
    if (!other || !other->decodeStart) continue;
    if (*other->decodeStart >= *own->decodeStart) return false;
    earlier = true;
  }
  if (!earlier) return false;
  return std::ranges::any_of(fragments[index].tracks, [&](const Mp4Fragment::Track& beside) {
    if (beside.id == trackId || beside.samples == 0) return false;
    const std::optional<AVRational> besideTick = tickOf(clocks, beside.id);
    // The end is taken over all fragments, not just this one, so a neighbour that runs on later
    // clears the start.
    const std::optional<std::uint64_t> end = trackEnd(fragments, beside.id);
    return besideTick && end &&
           av_compare_ts(ticksHeld(*own->decodeStart), *tick, ticksHeld(*end), *besideTick) > 0;
  });
}

std::vector<std::size_t> mp4FragmentsFarOut(const std::vector<Mp4Fragment>& fragments, std::uint32_t trackId,
                                            std::span<const TrackClock> clocks) {
  // Both lists run in step: if fragments 0, 2 and 3 hold the track, position 1 stands for fragment
  // 2. The tests take different indices, the first a position, the second a fragment.
  std::vector<std::optional<std::uint64_t>> starts;
  std::vector<std::size_t> holding;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    if (const Mp4Fragment::Track* track = fragments[i].track(trackId)) {
      starts.push_back(track->decodeStart);
      holding.push_back(i);
    }
  }
  std::vector<std::size_t> far;
  for (std::size_t i = 0; i < holding.size(); ++i) {
    if (startsFarOut(starts, i) || startsPastItsOtherTracks(fragments, holding[i], trackId, clocks)) {
      far.push_back(holding[i]);
    }
  }
  return far;
}

namespace {

// How far the fragments lying far out carry the track's end past where its samples would end with each of them in
// its place, in its units; 0 where none does, absent where the fragments do not say.
std::optional<std::uint64_t> farReach(const std::vector<Mp4Fragment>& fragments, const std::string& path,
                                      std::uint32_t trackId, std::span<const TrackClock> clocks) {
  const std::vector<std::size_t> far = mp4FragmentsFarOut(fragments, trackId, clocks);
  if (far.empty()) return 0;
  const std::optional<std::uint64_t> table = mp4SampleTableEnd(path, static_cast<int>(trackId));
  // Samples listed outside the fragments count towards both ends. With no table end, three
  // fragments of 100 ticks starting at 0, 5000 and 200 give a claimed end of 5100 and a kept one
  // of 300, so a reach of 4800.
  std::uint64_t claimed = table.value_or(0), kept = table.value_or(0);
  bool unsaid = false;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Mp4Fragment::Track* held = fragments[i].track(trackId);
    if (!held) continue;
    const std::optional<std::uint64_t> end = decodeEnd(*held);
    unsaid = unsaid || !end;
    if (!end) continue;
    claimed = std::max(claimed, *end);
    if (std::ranges::find(far, i) == far.end()) {
      kept = std::max(kept, *end);
    } else {
      // Its samples still last as long: where they belong, they follow on from the ones before them.
      kept = kept > kTimelineEnd - *held->decodeDuration ? kTimelineEnd : kept + *held->decodeDuration;
    }
  }
  if (unsaid) return std::nullopt;
  return claimed - kept;
}

}  // namespace

std::optional<double> durationWithoutFarFragments(const AVFormatContext& format, const AVStream& video,
                                                  const FragmentBoxes& given) {
  if (!format.iformat || !format.url || std::string_view(format.iformat->name).find("mp4") == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<Mp4Fragment> read;
  // The vector declared above gives the reference something to outlive the expression when the
  // boxes are read from the file.
  const std::vector<Mp4Fragment>& fragments = given ? given() : (read = mp4Fragments(format.url));
  if (fragments.empty()) return std::nullopt;
  const std::vector<TrackClock> clocks = trackClocks(format);
  std::optional<std::int64_t> start, end;
  bool farOut = false;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.start_time == AV_NOPTS_VALUE || stream.duration == AV_NOPTS_VALUE || stream.time_base.den == 0) continue;
    const std::int64_t first = av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q);
    start = std::min(start.value_or(first), first);
    const std::optional<std::uint64_t> reach =
        farReach(fragments, format.url, static_cast<std::uint32_t>(stream.id), clocks);
    if (!reach) return std::nullopt;
    std::int64_t duration = stream.duration;
    if (*reach > 0) {
      farOut = true;
      // Only the end of such a track is left out; its start has already been counted above.
      if (&stream != &video) continue;
      // The demuxer's duration ends where the far samples do; one that ends short of that was counted otherwise.
      if (*reach > static_cast<std::uint64_t>(std::max<std::int64_t>(duration, 0))) return std::nullopt;
      // The check above bounds the reach by the duration, so the cast fits and the result cannot
      // go below zero.
      duration -= static_cast<std::int64_t>(*reach);
    }
    const std::int64_t last =
        first + av_rescale_q_rnd(duration, stream.time_base, AV_TIME_BASE_Q,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    end = std::max(end.value_or(last), last);
  }
  // Without a far fragment there is nothing to correct, and the caller gets no value.
  if (!farOut || !start || !end || *end <= *start) return std::nullopt;
  return static_cast<double>(*end - *start) / AV_TIME_BASE;
}

}  // namespace tarnwick::video
