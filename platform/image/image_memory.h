#pragma once
// A still makes a dozen images of ten megabytes and more, and frees them when it is done. The C library serves
// blocks that large with fresh mappings, so every still pays page faults and the kernel's zeroing for all of
// them. Serving them from the heap, and keeping up to a few stills' worth of freed memory there, lets the next
// still reuse pages already mapped. Call once, early, before any thread starts.
namespace tarnwick::image {

void keepImageMemoryForReuse();

}  // namespace tarnwick::image
