#include "platform/video/transport_stream_continuity.h"

#include <algorithm>
#include <array>

namespace tarnwick::video {

namespace {

constexpr unsigned char kSync = 0x47;
constexpr std::int64_t kPlainPacket = 188;
constexpr int kNullPid = 0x1FFF;
// Packets read at a time: the bytes between two video packets are a few dozen packets.
constexpr std::int64_t kChunkPackets = 512;
// Sync bytes a packet apart this many times in a row are no accident of payload bytes.
constexpr int kSyncRun = 3;

}  // namespace

TransportStreamContinuity::TransportStreamContinuity(const std::string& path) : file_(path) { findPacketSize(); }

// Plain packets, those of Blu-ray recordings (a time code before each) and those with error correction after each.
void TransportStreamContinuity::findPacketSize() {
  constexpr std::array<std::pair<std::int64_t, std::int64_t>, 3> kShapes{{{188, 0}, {192, 4}, {204, 0}}};
  constexpr int kProbePackets = 8;
  const std::string bytes = file_.read(0, 204 * (kProbePackets + 1));
  for (std::size_t start = 0; start < 204 && start < bytes.size(); ++start) {
    if (static_cast<unsigned char>(bytes[start]) != kSync) continue;
    for (const auto& [size, offset] : kShapes) {
      int run = 0;
      for (auto at = start; at < bytes.size() && static_cast<unsigned char>(bytes[at]) == kSync; at += static_cast<std::size_t>(size)) {
        ++run;
      }
      if (run >= std::min<int>(kProbePackets, static_cast<int>(bytes.size() / static_cast<std::size_t>(size)))) {
        packetSize_ = size;
        syncOffset_ = offset;
        demuxerShift_ = offset - (size - kPlainPacket);
        return;
      }
    }
  }
}

void TransportStreamContinuity::restart() {
  next_.reset();
  counters_.clear();
}

std::optional<std::int64_t> TransportStreamContinuity::resyncFrom(std::int64_t from) const {
  for (std::int64_t at = from; at < file_.size(); at += kChunkPackets * packetSize_) {
    const std::string bytes = file_.read(at, static_cast<std::size_t>((kChunkPackets + kSyncRun) * packetSize_));
    const auto syncAt = [&](std::size_t i) { return i >= bytes.size() || static_cast<unsigned char>(bytes[i]) == kSync; };
    const auto scanned = std::min(bytes.size(), static_cast<std::size_t>(kChunkPackets * packetSize_));
    for (std::size_t i = 0; i < scanned; ++i) {
      bool run = true;
      for (int k = 0; run && k < kSyncRun; ++k) run = syncAt(i + static_cast<std::size_t>(k * packetSize_));
      if (run) return at + static_cast<std::int64_t>(i) - syncOffset_;
    }
  }
  return std::nullopt;
}

TransportStreamContinuity::Breaks TransportStreamContinuity::readTo(std::int64_t to, int pid) {
  Breaks breaks;
  to -= demuxerShift_;
  if (to < 0) return breaks;
  if (!next_ || *next_ > to) {
    restart();
    next_ = to;
  }
  const auto found = [&](std::int64_t at, std::optional<int> onPid) {
    if (!breaks.first) breaks.first = at + demuxerShift_;
    if (!breaks.firstOnPid && (!onPid || *onPid == pid)) breaks.firstOnPid = at + demuxerShift_;
  };
  std::int64_t at = *next_;
  while (at <= to) {
    const std::int64_t count = std::min(kChunkPackets, (to - at) / packetSize_ + 1);
    const std::string bytes = file_.read(at, static_cast<std::size_t>(count * packetSize_));
    std::size_t i = 0;
    for (; i + static_cast<std::size_t>(packetSize_) <= bytes.size(); i += static_cast<std::size_t>(packetSize_)) {
      const auto* header = reinterpret_cast<const unsigned char*>(bytes.data()) + i + syncOffset_;
      if (header[0] != kSync) break;
      const int packetPid = (header[1] & 0x1F) << 8 | header[2];
      if (packetPid == kNullPid) continue;
      const bool inError = header[1] & 0x80;
      const bool hasAdaptation = header[3] & 0x20, hasPayload = header[3] & 0x10;
      const int counter = header[3] & 0x0F;
      const bool discontinuity = hasAdaptation && header[4] > 0 && (header[5] & 0x80);
      const std::int64_t position = at + static_cast<std::int64_t>(i);
      if (inError) found(position, packetPid);
      // A packet without payload carries the counter of the one before it; only payload counts.
      if (!hasPayload) continue;
      Counter& state = counters_[packetPid];
      if (state.last >= 0 && !discontinuity) {
        if (counter == state.last && !state.repeated) {
          state.repeated = true;  // a packet may be sent twice in a row
          continue;
        }
        if (counter != (state.last + 1) % 16) found(position, packetPid);
      }
      state.last = counter;
      state.repeated = false;
    }
    at += static_cast<std::int64_t>(i);
    if (i + static_cast<std::size_t>(packetSize_) <= bytes.size()) {
      // Sync lost: bytes went missing before here, of whichever PID. The counters after the resync say nothing of
      // the packets before it.
      found(at, std::nullopt);
      counters_.clear();
      const std::optional<std::int64_t> resync = resyncFrom(at + 1);
      if (!resync) {
        at = file_.size();
        break;
      }
      at = *resync;
      continue;
    }
    if (bytes.size() < static_cast<std::size_t>(count * packetSize_)) {
      at = file_.size();  // the file ends
      break;
    }
  }
  next_ = std::max(at, to + packetSize_);
  return breaks;
}

}  // namespace tarnwick::video
