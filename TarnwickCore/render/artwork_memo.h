#pragma once
// Device frame artwork is the largest file a still reads (about 25 MB once decoded) and the same few files serve
// call after call, so the last decoded ones are kept, with the halved copies made of them for small outputs. Each
// is kept under the identity of the files it was read from (path, size, modification time, inode), taken afresh
// on every request: a changed, added or removed file is read again, exactly as without the memo. Artwork from a
// provider that cannot tell its files' identity is decoded on every request.
#include <cstddef>
#include <memory>
#include <string_view>

#include "TarnwickCore/model/asset_providing.h"
#include "platform/image/image.h"

namespace tarnwick::ArtworkMemo {

// The asset's image, halved by box averaging as long as both sides stay at least twice `drawnWidth` and
// `drawnHeight` (the pixel size it is about to be drawn at; none: never halved), so that a filtered draw reads a
// quarter of the pixels per halving and looks the same. Nothing when the provider has no such image. Safe to call
// from several threads at once.
std::shared_ptr<const Image> image(const AssetProviding& assets, std::string_view name, double drawnWidth = 0,
                                   double drawnHeight = 0);

// How many artworks are kept (two unless set; fewer drops the oldest now). A process that renders once keeps none:
// the artwork would only add to its peak memory.
void setCapacity(std::size_t artworks);

}  // namespace tarnwick::ArtworkMemo
