#include "platform/image/image_memory.h"

#include <malloc.h>

namespace tarnwick::image {

void keepImageMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the C library accepts
  mallopt(M_TRIM_THRESHOLD, 192 << 20);
}

}  // namespace tarnwick::image
