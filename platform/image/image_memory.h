#pragma once
// Image pixels have memory of their own (pixel_buffer.h); a still's other large blocks (masks, encoded PNG bytes,
// scratch rows) come from the heap. The C library serves blocks that large with fresh mappings, so every still
// would pay page faults and the kernel's zeroing for them; serving them from the heap, and keeping some freed
// memory there, lets the next still reuse pages already mapped. Call once, early, before any thread starts.
#include "platform/util/concurrency_gate.h"

namespace tarnwick::image {

void keepImageMemoryForReuse();

// Still renders hold a place here while they make and write their image: at most one per core at once, since
// more only share the same cores and add their memory. Shortly after the last one leaves (unless another came in),
// the freed heap memory goes back to the system, so a burst of stills does not keep the server large afterwards;
// it waits as long as a kept pixel buffer does, and goes back on the same thread (pixel_buffer.h).
ConcurrencyGate& stillRenderGate();

}  // namespace tarnwick::image
