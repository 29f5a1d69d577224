#pragma once
// What a container's own structure says of the data it holds, as facts rather than guesses:
// - a Matroska Segment declares its size: one larger than the file lost bytes, at the end or from the middle (a
//   whole cluster cut out, which the demuxer passes over without a word), and its index points past what moved;
// - an MP4 gives every sample an exact duration, and each fragment of a fragmented file states where its samples
//   start and its number in the file: a jump between where one fragment's samples end and where the next one's
//   start is a fragment lost when the numbers skip, and a pause in the recording when they follow on; a jump
//   between two samples of one fragment is the recording's own, since its run lists them one after another;
// - a transport stream counts each PID's packets: a clock that skips frames' times is a loss only where the count
//   or the packets' sync breaks in the bytes between;
// - an index that lists samples past the end of the file tells exactly where its data stops;
// - a Matroska file's top-level elements, walked by their sizes, tell whether its last Cluster is whole and whether
//   the bytes it lacks could hold frames; an MP4's chain of top-level boxes, whether a box claims more than the file
//   holds while boxes resume after it (bytes lost from the middle, where the demuxer stops as if the file ended).
// A duration never says data is missing: muxers round it, hold the last frame, or take it from other tracks.
#include "platform/video/ffmpeg_support.h"
#include "platform/video/gap_judge.h"
#include "platform/video/lost_stretches.h"
#include "platform/video/matroska_cues.h"
#include "platform/video/mp4_sample_table.h"
#include "platform/video/segment_hole_scan.h"
#include "platform/video/transport_stream_continuity.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::video {

// The movie fragments of an MP4 file in file order, by their box headers: where each moof box starts and the number
// its mfhd box gives it (absent when the box does not read as one). The walk stops where the chain of boxes breaks.
struct Mp4Fragment {
  std::int64_t position = 0;
  std::optional<std::uint32_t> sequence;
  // A track it holds samples of, by its id, with the decoding time they start at (`tfdt`) in the track's time units,
  // where the fragment states one.
  struct Track {
    std::uint32_t id = 0;
    std::optional<std::uint64_t> decodeStart;
    // Where its samples' data starts in the file, by its runs (base data offset plus data offset): after the moof
    // box, or before it where the writer puts each fragment's data ahead of its box. Absent where the runs do not
    // say (a later track's data placed only by the sizes of the one before).
    std::optional<std::int64_t> dataStart;
    // How long its samples last all told, by its runs, in the track's time units; absent where they do not say.
    std::optional<std::uint64_t> decodeDuration;
    std::uint64_t samples = 0;  // how many its runs list
  };
  std::vector<Track> tracks;
  const Track* track(std::uint32_t id) const {
    const auto found = std::ranges::find(tracks, id, &Track::id);
    return found == tracks.end() ? nullptr : &*found;
  }
  bool holds(std::uint32_t id) const { return track(id) != nullptr; }
};

class ContainerAccount {
 public:
  ContainerAccount(const AVFormatContext& format, const AVStream& stream, std::string path);

  // False for a file whose structure says bytes are missing from its middle or end: seeking through its index
  // would land where the data no longer is. A fragmented MP4's index of fragments (`mfra`) still places every
  // fragment after a lost one where it stood before.
  bool indexTrustworthy() const { return !segmentCut_ && !fragmentIndexStale_; }

  // Where such a Matroska file's data stops and resumes later (holes in its packets' times), each with the keyframe
  // after it: found by reading the file's packets without decoding them (segment_hole_scan.h), as far as a reading
  // has got, from its first packet on: a call that decodes nothing reads no more of the file than for an intact one,
  // and one that stops early no more than it needs. `position`: the byte of the packet the reading is at; absent,
  // the end of the data. The read polls `interrupt`.
  const std::vector<SegmentHole>& segmentHolesThrough(std::optional<std::int64_t> position,
                                                      const AVIOInterruptCB& interrupt);
  // What such a hole lost, in plain words.
  static constexpr const char* kClustersMissing =
      "part of its data is missing from the middle of the file: its frames stop and resume later";
  // Where the Segment lacks bytes though its frames run to the end its header declares, and no hole in their times
  // tells where the bytes went (a recording that paused between Clusters, its index not telling).
  static constexpr const char* kClustersMissingUntold =
      "part of its data is missing from the middle of the file, and neither its frames' times nor its index tell "
      "where";
  bool segmentCut() const { return segmentCut_; }
  // Where a Matroska file's Segment ends by its declared size, in bytes; absent for a size unknown or no Matroska.
  std::optional<std::int64_t> segmentEnd() const { return segmentEnd_; }
  // The holes found so far, in file order.
  const std::vector<SegmentHole>& segmentHoles() const;

  // Samples the file's own timing says are missing (a fragment lost), in presentation ticks.
  // Where they end is the stream's to prove (loss_reach.h).
  struct MissingSamples {
    std::int64_t start = 0;  // the first sample the lost data held
    // The samples are there but placed later than their slots: a fragment that starts later than the one before
    // ends, numbered right after it, while the one after it starts before its samples end. `start`: the first slot left
    // empty; the samples lie in the fragment whose first packet opened the pause (pauseOpened).
    bool misplaced = false;
    // The fragment the packets after the loss start states another start than where the movie box's samples end:
    // its samples stand elsewhere than recorded, the first of them from `start` on (the earlier of the two). Or
    // one states a start far past the rest of the stream's (far_fragments.h): `start` is the first slot it leaves
    // empty.
    bool moved = false;
    // The slots such a fragment, started earlier, was to fill: empty up to the next fragment's samples (`until`), which
    // are whole, since the moved samples they refer to were read.
    bool movedAway = false;
    std::optional<std::int64_t> until;
  };
  // Puts a packet of the stream on the timeline its writer meant, before anything reads its times. The demuxer times
  // the movie box's samples earlier where their composition offsets go negative (mp4TableDecodingShift), but a
  // fragment's samples from their stated start, and shows those later by as much: where a table and fragments meet,
  // the fragments' packets are moved back to the table's timeline, so no two frames share a time.
  void placeOnWrittenTimeline(AVPacket& packet);
  // Every packet of the stream read, in decoding order, since the last restart. Returns samples missing before it,
  // when the file's own timing says some are (a fragment lost). Where frames are reordered, the lost samples' times
  // are the ones the packets around them leave out, B-frames shown before the packets read included: told once
  // enough packets after it are read (a later call, or settleLoss).
  // `cleanStart`: the packet is a picture the decoder needs nothing before, which alone ends such a loss.
  std::optional<MissingSamples> notePacket(const AVPacket& packet, bool cleanStart);
  // Whether the packet read before the one noted last lost part of its data, by the file's bytes (a transport
  // stream's count of packets breaks among them): that frame is broken data.
  bool previousBroken() const { return previousBroken_; }
  // What such a frame lost, in plain words.
  static constexpr const char* kPacketsLost =
      "the file lacks part of its frame data: its transport packets' count skips, so packets are missing";
  // What the missing samples are, in plain words.
  const char* missingDetail() const;
  // A lost fragment whose time still waits for the packets after it.
  bool lossPending() const { return lostFragment_.has_value(); }
  // The packet noted last starts a fragment later than the one before it ends, numbered right after it: a pause in
  // the recording, or that fragment's samples placed late; the fragment after it tells.
  bool pauseOpened() const { return pauseOpened_; }
  bool pauseInDoubt() const { return pause_.has_value(); }
  // What misplaced samples are, in plain words.
  static constexpr const char* kFragmentMisplaced =
      "the file has no samples for it: a fragment's samples are placed later, among the next fragment's";
  // What moved samples are, in plain words.
  static constexpr const char* kFragmentMoved =
      "a fragment of its data states another start than where the samples before it end, so its frames stand out "
      "of place";
  // Decides it by the packets read so far (`now`), or knowing none will follow (`atEnd`).
  std::optional<MissingSamples> settleLoss(Judging judging);
  void restart();

  // The stretch the end of the data read (`dataEndTick`, the end of the latest packet read) leaves lost, by what
  // the file's bytes say: an index past the end of the file, a Segment larger than the file whose last Cluster is
  // torn or whose missing bytes may hold Clusters, a fragmented MP4 whose chain of boxes breaks before its end, or
  // the demuxer's word that the file stops inside an element (`endedEarly`). Never by a duration, which other
  // tracks set. Absent for a file that holds every frame its structure counts.
  // `holeAmongLast`: where the times of the last packets read leave a hole (frames of the last group cut off,
  // B-frames shown before its last reference included). `readToEnd`: packets were read up to the end of the data.
  std::optional<LostStretch> lossAtEnd(std::int64_t dataEndTick, bool endedEarly,
                                       std::optional<std::int64_t> holeAmongLast = std::nullopt,
                                       bool readToEnd = false);
  // Whether data follows a break the demuxer stops at as if the file ended there (a fragmented MP4 whose chain of
  // boxes breaks): the file's duration then ends where the data read does, not where the source does. Read from
  // box headers once, when first asked.
  bool dataFollowsBreak();
  // Whether bytes missing or skipped after the last frame read are no frame's, by what the file's bytes say: for a
  // Matroska file, every Cluster is whole and nothing after them is one; for an MP4, every sample its index lists
  // lies within the file and, in fragments, every box it starts is whole. Absent for a container whose bytes do not
  // say where its frames end (an MPEG transport stream, whose packets carry no sizes of what they make up).
  std::optional<bool> framesWholeByBytes();
  // The file's durations (ffmpeg_support.h), from the fragment boxes this account reads for its own rules.
  std::optional<double> containerDuration();
  std::optional<double> declaredDuration();

 private:
  FragmentBoxes fragmentBoxes();
  // The earliest time shown of the samples an MP4's index lists past the end of the file, by the composition offsets
  // of its sample table and of the track runs of its whole fragments; absent where they cannot tell (a table or run
  // unread, one that does not match the index, no sample read yet).
  std::optional<double> firstLostSampleShown();
  std::optional<std::pair<std::int64_t, std::int64_t>> lastShownAt_;  // a packet read: its byte and its shown tick
  std::optional<std::optional<std::vector<std::int64_t>>> compositionOffsets_;
  double secondsOf(std::int64_t ticks) const;

  const AVFormatContext& format_;
  const AVStream& stream_;
  std::string path_;
  // Where a Matroska file's Segment says its data ends, in bytes; absent for other containers and for a Segment
  // of unknown size (live and piped recordings).
  std::optional<std::int64_t> segmentEnd_;
  bool segmentCut_ = false;
  std::optional<SegmentHoleScan> holeScan_;  // for a Segment larger than the file, once a reading starts
  bool fragmented_ = false;  // an MP4 whose samples come in movie fragments
  bool fragmentIndexStale_ = false;
  bool transportStream_ = false;  // an MPEG transport stream: its packets carry the times of a steady clock
  // The end, in decoding ticks, of the packet read last, and the latest presentation tick read, since a restart.
  std::optional<std::int64_t> decodeEnd_;
  std::optional<std::int64_t> latestShown_;
  // The presentation ticks of the latest packets read, as many as a hole is judged by.
  std::deque<std::int64_t> recentShown_;
  // A fragment lost from a stream whose frames are reordered, until the packets after it place its samples.
  struct LostFragment {
    SkippedGap times;
    std::int64_t afterLatest = 0;  // right after the latest frame read before it: where a lost reference spoils
    // For a fragment that states another start than where the movie box's samples end: how much later, in ticks
    // (0 where it starts earlier). Its first frames shown, less that much, are the first out of place.
    std::optional<std::int64_t> movedBy;
    // Such a fragment numbered past the first after the table: fragments before it are lost, not moved.
    bool lostBefore = false;
    // The slots a fragment moved earlier left, met on stepping out of it, up to the first frame after the step.
    bool movedAway = false;
    std::int64_t until = 0;
  };
  // The fragment after the movie box's samples, where the reading found it started earlier than they end.
  std::optional<std::ptrdiff_t> movedEarlier_;
  std::optional<LostFragment> lostFragment_;
  bool reordered_ = false;  // a packet read is shown before one read earlier
  std::optional<MissingSamples> judgeLostFragment(Judging judging);
  std::int64_t lastDuration_ = 0;
  std::optional<std::int64_t> lastDts_;
  std::int64_t lastPosition_ = -1;  // in bytes, of the packet read last; -1 where unknown
  // Whether the samples of the packet read last and the one at `position` follow one another by the file's own
  // account: in one fragment, by its run; across fragments, where they are numbered one after another; from the
  // movie box's own samples to the first fragment's, where that fragment starts where the movie box's table ends, or
  // is numbered the first.
  bool fragmentsFollowOn(std::int64_t position);
  // Both lie before the first fragment: samples the movie box's table lists, as a plain MP4's, so a step between
  // them is the recording's own, which nothing read later can show otherwise.
  bool bothInMovieBox(std::int64_t position);
  bool numberedOneAfterAnother(std::ptrdiff_t from, std::ptrdiff_t to);
  bool followsMovieBox(std::ptrdiff_t to);
  // How much later (or earlier, negative) than where the movie box's samples end the fragment `to` states its
  // samples start, past a writer's rounding (under half of `sampleTicks`); 0 where they agree. Absent where the
  // fragment states no start or the movie box's table does not read: its number then decides.
  std::optional<std::int64_t> movedFromMovieBox(std::ptrdiff_t to, std::int64_t sampleTicks);
  // The same for the step from the movie box's samples to `packet`, where it is one and they disagree.
  std::optional<std::int64_t> movedFromMovieBoxAt(const AVPacket& packet);
  // How much later the demuxer times a fragment's packets than the movie box's, read when first asked.
  std::optional<std::int64_t> fragmentsLate_;
  // The first fragment `to` is numbered as if fragments before it were lost.
  bool numberedAfterLoss(std::ptrdiff_t to);
  // The first slot the movie box's table leaves to the samples after it, on the reading's timeline, by the demuxer's
  // index and the table's composition offsets: after the last frame it shows, or a hole among its last ones where a
  // B-frame decoded after it belongs. Where a fragment after it can first spoil, however the reading came.
  std::optional<std::int64_t> movieBoxShownEnd();
  std::optional<std::optional<std::int64_t>> movieBoxShownEnd_;
  // A reading that starts on the first sample of a fragment (`packet`) that starts later than the samples before it
  // end, by the boxes alone (that fragment's and the one before it's runs, or the track's start at 0): how much
  // later, in ticks. Absent where they follow on, where the boxes do not say, or where numbers skip between.
  std::optional<std::int64_t> stepIntoFragmentAt(const AVPacket& packet);
  // Where the movie box's samples of the stream end, in its ticks, read when first asked.
  std::optional<std::optional<std::uint64_t>> movieBoxEnd_;
  // The fragment whose samples the bytes at `position` are (-1: the movie box's own), by where the file puts them:
  // the movie box's chunks, and each fragment's runs, on whichever side of its box they lie.
  std::ptrdiff_t fragmentIndexOf(std::int64_t position);
  // Whether the fragment `fragment` states a start far past where the rest of the stream's samples lie
  // (far_fragments.h). Those fragments are found once, when first asked.
  bool farOut(std::ptrdiff_t fragment);
  std::optional<std::vector<std::size_t>> farOut_;
  // The movie box's chunks of the stream, and where each fragment's samples of it start with its place among the
  // fragments, in the order of their bytes; read when first asked.
  struct SamplePlaces {
    std::optional<std::vector<Mp4Bytes>> movieBox;
    std::vector<std::pair<std::int64_t, std::ptrdiff_t>> fragmentStarts;
    std::ptrdiff_t firstFragment = -1;  // the first in file order that holds samples of the stream
  };
  const SamplePlaces& samplePlaces();
  std::optional<SamplePlaces> samplePlaces_;
  // A pause between fragments numbered one after another, until the next fragment shows it is one.
  struct Pause {
    std::int64_t emptyFrom = 0;  // the presentation tick after the latest frame read before it
    std::ptrdiff_t fragment = 0;
    std::int64_t firstShown = 0;  // the earliest presentation tick read since it opened
    bool intoFragment = false;    // opened by the step into its fragment, not by one inside it
  };
  std::optional<Pause> pause_;
  bool pauseOpened_ = false;
  // The file's fragments, read from its box headers when first asked.
  const std::vector<Mp4Fragment>& fragments();
  // Whether the file holds fragments after the one the packet read last lies in.
  bool fragmentsUnread();
  std::optional<std::vector<Mp4Fragment>> fragments_;
  bool fragmentsNumbered_ = false;  // the file numbers its fragments one after another somewhere
  std::optional<TransportStreamContinuity> continuity_;
  bool previousBroken_ = false;
  // The latest decoding step and how many times in a row it came, counted no further than kSteadySteps.
  std::int64_t step_ = 0;
  std::size_t stepRun_ = 0;
  // A run this long stands for a duration the demuxer left out: a fragment's samples come from one clock, and
  // a few equal steps can still be a coincidence of an uneven recording.
  static constexpr std::size_t kSteadySteps = 8;
  // What the bytes after the frames say, found once when first asked (at the end of the data).
  std::optional<std::optional<bool>> framesWhole_;
  std::optional<std::optional<std::int64_t>> boxChainBreak_;
};

// Where a Matroska file's first Segment ends by its declared size, from the file's opening bytes; absent when the
// bytes are no Matroska header or the Segment's size is unknown.
std::optional<std::int64_t> matroskaSegmentEnd(const std::string& openingBytes);

// The movie fragments of an MP4 file, as above.
std::vector<Mp4Fragment> mp4Fragments(const std::string& path);

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The bytes of the Matroska Cluster that holds `position` by the Segment's elements walked from its start by their
// sizes, where bytes lost from the middle are passed over to the next Cluster; its end by its declared size, which
// may lie past the file's. Absent when `position` lies between Clusters.
std::optional<ByteRange> matroskaClusterHolding(const std::string& path, std::int64_t position);

// Where the Matroska Cluster whose bytes hold `position` ends by its declared size, walking the Segment's elements
// from its start by their sizes; absent when `position` lies between Clusters or past where the chain breaks.
std::optional<std::int64_t> matroskaClusterEndHolding(const std::string& path, std::int64_t position);


// The bytes of the Matroska Cluster that holds `position`, where that Cluster is whole: every element before it
// chains by its size, and the data ends right after it or another element starts there. Absent otherwise.
std::optional<ByteRange> matroskaWholeClusterHolding(const std::string& path, std::int64_t position);

// Whether an MP4 file ends in an index of its movie fragments (`mfra`, closed by its `mfro` box).
bool mp4EndsInFragmentIndex(const std::string& path);

// Whether an MP4 file's movie box announces movie fragments (an `mvex` box), read from its box headers alone.
bool mp4HasMovieFragments(const std::string& path);

// Where an MP4 file's chain of top-level boxes breaks, in bytes: a box that claims more than the file holds while a
// chain of boxes resumes after it (bytes lost from the middle). Absent when every box fits, or when only the last
// one runs past the end (a file cut short). Reads box headers alone, and past a break only up to where boxes resume.
std::optional<std::int64_t> mp4BoxChainBreak(const std::string& path);

// Whether every top-level box of an MP4 file is whole: the chain of boxes ends at the end of the file, or in a box
// that says it runs to the end.
bool mp4BoxesFit(const std::string& path);

// Whether every frame of a Matroska file whose Segment claims more than the file holds is still there, by its
// top-level elements walked by their sizes: its last Cluster is whole and the bytes it lacks start in an element
// that holds no frame (its index, its tags), one that follows the Clusters. A break among the elements (bytes lost
// from the middle) is passed over to the next Cluster. False for a file that is no Matroska file.
bool matroskaFramesWhole(const std::string& path);

}  // namespace tarnwick::video
