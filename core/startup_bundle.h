// The start-up bundle: nine pictures the user interface needs before any skin or resource is
// loaded, kept in the program as nine chunked deflate streams back to back (packed at build
// time by resources/bundle_packer.cpp) and unpacked once at start-up into heap buffers that live
// as long as the process.
//
// Items: 0 busy animation (BMP 256 x 1426, 16 bits), 1 document icon (ICO 32 x 32), 2 the UI
// image set (72 records {u32 pixel bytes, u32 index, u16 width, u16 height, BGRA pixels}),
// 3..8 skin pictures (BMP, 24 bits) of "blue", "bluesky", "flower", "gray", "silver",
// "painting".
#pragma once

#include <cstdint>
#include <span>

inline constexpr int kBundleItemCount = 9;
inline constexpr int kBundleSkinCount = 6;

// MemAlloc buffers, null until unpacked (or when their stream was damaged).
extern std::uint8_t* g_bundleAnimation;
extern std::uint8_t* g_bundleDocumentIcon;
extern int g_bundleDocumentIconSize;
extern std::uint8_t* g_bundleImages;
extern std::uint8_t* g_bundleSkins[kBundleSkinCount];

// Unpacks the bundle built into the program. Items stop at the first damaged stream; those
// before it stay available, the rest stay null. Returns the number of items unpacked.
int UnpackResourceBundle();
// The same from any run of streams (tests). Buffers of an earlier unpacking are freed first.
int UnpackResourceBundleFrom(std::span<const std::uint8_t> bundle);

// An unpacked item with its size; empty when it is not available.
std::span<const std::uint8_t> GetBundleItem(int index);

// The packed bundle built into the program (defined by the generated source).
std::span<const std::uint8_t> StartupBundleData();
