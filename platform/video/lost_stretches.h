#pragma once
// The source seconds a reader cannot show faithfully, kept earliest first; each is judged on its own against what
// the consumer shows.
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::video {

// Source seconds a consumer shows, [start, end]: the frame on screen at `start` is shown, a stretch that ends
// there is not.
struct TimeSpan {
  double start = 0;
  double end = 0;
};

// What tells of a loss: the decoder (its words or its silence, which frame threads may lay on other packets from run
// to run), or the file itself (a packet's own bytes, the container's account of its data), which every reading
// finds alike however many threads decode.
enum class LossEvidence { decoder, file };

// From the first frame lost to where the stream proves a clean start after it: a keyframe the decoder needs nothing
// before, or the recovery picture of a recovery point read after the loss whose refresh decoded cleanly (absent
// while none has come, or when the data never resumes).
struct LostStretch {
  enum class Kind { cutShort, damagedData };
  Kind kind = Kind::damagedData;
  double start = 0;
  std::optional<double> end;
  std::string text;  // names the file and the time (cutShortText or damagedDataText)
  LossEvidence evidence = LossEvidence::decoder;  // of what the text names

  // True when a frame shown anywhere in [from, to] would stand in for lost data. Open, it runs on past every time.
  bool touches(double from, double to) const { return to >= start && (!end || from < *end); }
};

class LostStretches {
 public:
  // A loss laid to no packet (a gap, missing samples): the largest, so that one laid to a packet says what happened.
  static constexpr std::uint32_t kNoPacket = std::numeric_limits<std::uint32_t>::max();
  // A loss no refresh ends, only a clean start (a cut, or one whose place among the packets read is not known).
  static constexpr std::uint64_t kOnlyCleanStart = std::numeric_limits<std::uint64_t>::max();

  // One stretch and what it came from.
  struct Entry {
    LostStretch stretch;
    std::string detail;  // what happened, for the text
    // The packet (decoder ticket) the loss was laid to; of two losses that start together, the earlier packet's
    // says what happened (frame threads report them in either order).
    std::uint32_t origin = kNoPacket;
    // While no keyframe has been read after the spoiling packet: frames read after it in its group may refer to it
    // and be shown earlier, moving the start.
    bool spreading = false;
    // Packets missing from the file: a fact of the file, whatever the decoder started from.
    bool missingPackets = false;
    // One picture nothing refers to: lost until the next frame shown, which may be read after it.
    bool oneFrame = false;
    // The last packet (by its place in the reading) the loss lies in or before: a refresh from a recovery point
    // read after it may end the loss.
    std::uint64_t refreshAfter = kOnlyCleanStart;
    // The recovery point whose refresh ended it (0: none did): a loss found later that lies in or after that
    // recovery point is no part of it.
    std::uint64_t endedByRefresh = 0;
  };

  explicit LostStretches(std::string path) : path_(std::move(path)) {}

  // A damaged stretch from `start`; a loss inside a stretch already kept is the same loss, which then waits for a
  // refresh after both.
  struct Damage {
    double start = 0;
    std::optional<double> end{};
    std::string detail{};
    std::uint32_t origin = kNoPacket;  // the packet (decoder ticket) it was laid to
    bool spreading = false;            // frames read later in its group may refer to it and be shown earlier
    bool missingPackets = false;       // packets missing from the file
    bool oneFrame = false;             // one picture nothing refers to
    // The last packet (by its place in the reading) the loss lies in or before.
    std::uint64_t refreshAfter = kOnlyCleanStart;
    LossEvidence evidence = LossEvidence::decoder;
  };
  void addDamage(Damage damage);
  // A cut; the end may be looked at more than once (a failed read, then the end of the file).
  const LostStretch& addCut(LostStretch stretch, bool missingPackets);

  // A packet read at `seconds`: a clean start ends the open stretches before it; a frame of a spreading stretch's
  // group shown earlier moves its start; a frame shown after a lost single frame, and before its end so far, ends it.
  void notePacket(double seconds, bool cleanStart);
  // The refresh from the recovery point read as packet `recoverySequence` decoded cleanly, its recovery picture
  // shown at `seconds`: the open losses that lie before the recovery point end there, and so do those found later.
  void noteCleanRefresh(std::uint64_t recoverySequence, double seconds);
  // Forgets every stretch except packets found missing at or after `from` (a new reading starts there).
  void keepOnlyMissingFrom(double from);

  const std::vector<LostStretch>& all() const { return view_; }
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The first stretch that a frame shown anywhere in [from, to] would stand in for.
  const LostStretch* touching(double from, double to) const;
  bool anyOpen() const;

  template <class Predicate>
  void forgetIf(Predicate settled) {
    std::erase_if(entries_, [&](const Entry& entry) { return settled(entry.stretch); });
    refresh();
  }

 private:
  void refresh();
  static constexpr std::size_t kRecentRefreshes = 16;
  std::string path_;
  std::vector<Entry> entries_;  // earliest first
  struct Refresh {
    std::uint64_t recoverySequence;
    double seconds;
  };
  std::deque<Refresh> refreshes_;  // the latest clean refreshes of the reading, in the order read
  std::vector<LostStretch> view_;
};

}  // namespace tarnwick::video
