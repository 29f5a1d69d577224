/*
 * Gives callers that need only the reach a plain function, running the header's template with an
 * empty visitor.
 */
#include "platform/video/loss_reach.h"

namespace tarnwick::video {

LossReach reachOf(const std::deque<DecoderLedger::PacketNote>& packets,
                  const std::deque<DecoderLedger::CleanRefresh>& refreshes, const LostPlace& place) {
  return reachOf(packets, refreshes, place, [](const DecoderLedger::PacketNote&) {});
}

}  // namespace tarnwick::video
