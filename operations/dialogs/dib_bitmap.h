// A .bmp file image held in memory (the skin pictures of the start-up bundle) turned into a
// bitmap the dialogs and bars can paint. Follows the Windows BMP layout: a 14-byte file header
// ("BM", file size at byte 2, pixel offset at byte 10) and a 40-byte BITMAPINFOHEADER; other
// header versions are refused. Every offset and size is checked against the image before use.
#pragma once

#include <QImage>
#include <cstdint>
#include <span>

class CBitmapFile {
 public:
  // False unless the image is a well-formed BMP with a 40-byte information header, 1/4/8/16/
  // 24/32 bits a pixel, and pixels that fit the image.
  bool LoadFromBmpImage(std::span<const std::uint8_t> image);
  // The information block (header and colour table) and the pixels, as a BMP stores them.
  bool CreateFromDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> pixels);

  // One of the skin pictures of the start-up bundle (0 "blue" .. 5 "painting"); false when
  // the bundle is not unpacked or the picture is damaged.
  bool LoadBundleSkin(int index);

  bool IsNull() const { return image_.isNull(); }
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};
