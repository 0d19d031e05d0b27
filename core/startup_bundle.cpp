// Unpacks the start-up bundle: nine chunked deflate streams (core/deflate_codec.h) back to
// back. Each stream's end is learned from the decoder, so every item is read from the first byte
// after the previous stream's terminator; a damaged or cut-off stream ends the unpacking.
#include "core/startup_bundle.h"

#include <climits>

#include "core/deflate_codec.h"
#include "core/memory.h"

std::uint8_t* g_bundleAnimation = nullptr;
std::uint8_t* g_bundleDocumentIcon = nullptr;
int g_bundleDocumentIconSize = 0;
std::uint8_t* g_bundleImages = nullptr;
std::uint8_t* g_bundleSkins[kBundleSkinCount] = {};

namespace {

int g_bundleItemSizes[kBundleItemCount] = {};

// Returns a reference so that callers can replace the pointer itself. Indexes 3 to 8 map to skins
// 0 to 5; nothing is checked here, so callers must keep index within the item count.
std::uint8_t*& ItemSlot(int index) {
  if (index == 0) return g_bundleAnimation;
  if (index == 1) return g_bundleDocumentIcon;
  if (index == 2) return g_bundleImages;
  return g_bundleSkins[index - 3];
}

void FreeBundle() {
  for (int i = 0; i < kBundleItemCount; ++i) {
    std::uint8_t*& slot = ItemSlot(i);
    slot = static_cast<std::uint8_t*>(MemFree(slot));
    g_bundleItemSizes[i] = 0;
  }
  g_bundleDocumentIconSize = 0;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

int UnpackResourceBundleFrom(std::span<const std::uint8_t> bundle) {
  // Comes before the size check, so even a rejected bundle drops the earlier buffers, and pointers
  // taken from them become invalid.
  FreeBundle();
  // Keeps the remaining length below within an int.
  if (bundle.size() > static_cast<std::size_t>(INT_MAX)) return 0;
  const std::uint8_t* pos = bundle.data();
  const std::uint8_t* const end = bundle.data() + bundle.size();
  for (int i = 0; i < kBundleItemCount; ++i) {
    const int remaining = static_cast<int>(end - pos);
    // Running out of input ends the loop too; i is then the number of items already stored.
    if (remaining < 8) return i;
    std::uint32_t total = ReadU32(pos);
    std::uint8_t* item = nullptr;
    const std::uint8_t* next = nullptr;
    // Requiring next to lie after pos and no further than end makes each pass advance and keeps
    // the following read inside the bundle.
    if (DecompressChunked(pos, remaining, &item, &next) != 0 || !item || !next || next <= pos ||
        next > end) {
      // The decoder may have set item even though a check failed, and no slot owns it yet.
      MemFree(item);
      return i;
    }
    ItemSlot(i) = item;
    g_bundleItemSizes[i] = static_cast<int>(total);
    if (i == 1) g_bundleDocumentIconSize = static_cast<int>(total);
    pos = next;
  }
  return kBundleItemCount;
}

int UnpackResourceBundle() { return UnpackResourceBundleFrom(StartupBundleData()); }

std::span<const std::uint8_t> GetBundleItem(int index) {
  if (index < 0 || index >= kBundleItemCount) return {};
  std::uint8_t* item = ItemSlot(index);
  // A null slot marks an item that was not unpacked.
  if (!item) return {};
  return {item, static_cast<std::size_t>(g_bundleItemSizes[index])};
}
