#pragma once
// Where the bytes of an MPEG transport stream show data lost: a packet whose continuity counter does not follow the
// one before it on its PID, one the link marked as in error, or a place where the packets' sync bytes stop (bytes
// deleted by a length that is no whole number of packets). The stream's clock cannot tell a lost frame from a
// pause in the recording; its bytes can. Read forward along with the demuxer, only the packets' headers and the
// flags of their adaptation fields.
#include "platform/video/file_at.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::video {

class TransportStreamContinuity {
 public:
  explicit TransportStreamContinuity(const std::string& path);

  struct Breaks {
    std::optional<std::int64_t> first;       // the first break, on any PID, in bytes
    std::optional<std::int64_t> firstOnPid;  // the first on the PID asked about (lost sync counts for every PID)
  };
  // The breaks among the packets from where the last call stopped (or where the reading restarted) up to the packet
  // at `to`, that packet included. Positions, `to` and those told, are the demuxer's: it places a packet one whole
  // packet's length before the end of the 188 bytes from its sync byte on, which for a packet with error correction
  // after those is 16 bytes into the packet before.
  Breaks readTo(std::int64_t to, int pid);
  // The reading goes on from elsewhere: nothing is known of the counters there until each PID's next packet.
  void restart();

 private:
  struct Counter {
    int last = -1;
    bool repeated = false;  // the last packet was the one duplicate a packet may have
  };
  void findPacketSize();
  // The next place at or after `from` where sync bytes stand a packet apart three times: where the demuxer resyncs.
  std::optional<std::int64_t> resyncFrom(std::int64_t from) const;

  FileAt file_;
  std::int64_t packetSize_ = 188;
  std::int64_t syncOffset_ = 0;  // a 192-byte packet opens with a 4-byte time code
  std::int64_t demuxerShift_ = 0;  // the demuxer's position of a packet less where the packet starts
  std::optional<std::int64_t> next_;  // where the next packet to check starts
  std::map<int, Counter> counters_;
};

}  // namespace tarnwick::video
