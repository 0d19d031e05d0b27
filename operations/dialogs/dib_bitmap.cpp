// Reads Windows BMP images from memory (BITMAPFILEHEADER + BITMAPINFOHEADER, uncompressed
// 1/4/8/16/24/32 bits a pixel, bottom-up or top-down rows). Strategy: check that both headers
// fit, take the information block [14, pixel offset) and the pixels [pixel offset, file size)
// with every bound checked by subtraction, then decode row by row from the 4-byte aligned
// stride. Sizes are limited so that a forged header cannot ask for a huge picture.
#include "operations/dialogs/dib_bitmap.h"

#include "core/startup_bundle.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr int32_t kMaxDimension = 16384;

uint32_t Le32(std::span<const std::uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(std::span<const std::uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

bool CBitmapFile::LoadFromBmpImage(std::span<const std::uint8_t> image) {
  if (image.size() < kFileHeaderSize + kInfoHeaderSize || image[0] != 0x42 || image[1] != 0x4D) return false;
  if (Le32(image, kFileHeaderSize) != kInfoHeaderSize) return false;
  const uint32_t fileSize = Le32(image, 2);
  const uint32_t pixelOffset = Le32(image, 10);
  if (fileSize > image.size() || pixelOffset < kFileHeaderSize + kInfoHeaderSize || pixelOffset > fileSize) return false;
  // Copies, so the caller's image is never touched.
  const std::vector<std::uint8_t> info(image.begin() + kFileHeaderSize, image.begin() + pixelOffset);
  const std::vector<std::uint8_t> pixels(image.begin() + pixelOffset, image.begin() + fileSize);
  return CreateFromDib(info, pixels);
}

bool CBitmapFile::CreateFromDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> pixels) {
  image_ = QImage();
  if (info.size() < kInfoHeaderSize || Le32(info, 0) != kInfoHeaderSize) return false;
  const int32_t width = static_cast<int32_t>(Le32(info, 4));
  const int32_t rawHeight = static_cast<int32_t>(Le32(info, 8));
  const uint16_t bits = Le16(info, 14);
  const uint32_t compression = Le32(info, 16);
  if (width <= 0 || width > kMaxDimension || rawHeight == 0 || rawHeight < -kMaxDimension ||
      rawHeight > kMaxDimension) {
    return false;
  }
  if (compression != 0) return false;  // only uncompressed RGB pictures are used
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const bool topDown = rawHeight < 0;
  const int height = std::abs(rawHeight);
  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (stride * static_cast<size_t>(height) > pixels.size()) return false;

  std::vector<QRgb> palette;
  if (bits <= 8) {
    uint32_t colours = Le32(info, 32);
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    if ((info.size() - kInfoHeaderSize) / 4 < colours) return false;
    for (uint32_t i = 0; i < colours; ++i) {
      const size_t at = kInfoHeaderSize + i * 4;
      palette.push_back(qRgb(info[at + 2], info[at + 1], info[at]));
    }
  }
  QImage out(width, height, QImage::Format_RGB32);
  if (out.isNull()) return false;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) {
      switch (bits) {
        case 32: dst[x] = qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]); break;
        case 24: dst[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
        case 16: {
          const int v = row[x * 2] | row[x * 2 + 1] << 8;  // 5-5-5
          dst[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
          break;
        }
        default: {
          const int perByte = 8 / bits;
          const int shift = 8 - bits * (x % perByte + 1);
          const size_t index = (row[x / perByte] >> shift) & ((1 << bits) - 1);
          dst[x] = index < palette.size() ? palette[index] : qRgb(0, 0, 0);
          break;
        }
      }
    }
  }
  image_ = std::move(out);
  return true;
}

bool CBitmapFile::LoadBundleSkin(int index) {
  if (index < 0 || index >= kBundleSkinCount) return false;
  return LoadFromBmpImage(GetBundleItem(3 + index));
}
