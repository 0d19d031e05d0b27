/*
 * Tells whether a file goes on after its compressed stream with anything but zeros, and notes it
 * on the document when it does. The link first says whether the stream stopped short; only then is
 * the file opened a second time and read from the end the outer handler states.
 */
#include "containers/archive/stream_tail.h"

#include <algorithm>
#include <vector>

#include "containers/archive/archive_open.h"
#include "containers/archive/archive_support.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/messages.h"
#include "platform/file_io.h"

using namespace sevenzip;

bool StreamEndsBeforeFile(const ArchiveLink& link) {
  return link.itemDataAfterEnd || (link.unpackedItem && link.unpackedItem->StreamEndsBeforeItsFile());
}

std::optional<BytesAfterStream> NonZeroBytesAfterStream(IInArchive* outer, std::u16string_view path) {
  if (outer == nullptr) return std::nullopt;
  PropertyValue value;
  if (outer->GetArchiveProperty(kpidPhySize, value.put()) != S_OK) return std::nullopt;
  const std::optional<uint64_t> end = PropertyToUInt64(value.get());
  const platform::UniqueFile file(platform::OpenFile(path, platform::OpenMode::kRead));
  const std::optional<platform::FileStat> stat = file ? platform::StatFile(file.get()) : std::nullopt;
  // An end at or past the file's size leaves no tail; testing it here also keeps the subtractions
  // below from wrapping round.
  if (!end || !stat || *end >= stat->size) return std::nullopt;
  // Read to the file's end (gzip -t reads as far): a tail of zeros as long as the file is
  // passed at the speed of the disk, and the first other byte ends the look.
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kPiece, stat->size - *end)));
  for (uint64_t at = *end; at < stat->size;) {
    const int64_t got = platform::ReadAt(file.get(), piece.data(), piece.size(), at);
    // Without this a failed read, or a file that has become shorter, would loop for ever, as the
    // offset would not move; the tail then counts as zeros.
    if (got <= 0) break;
    const auto bytes = std::span<const uint8_t>(piece.data(), static_cast<size_t>(got));
    if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) {
      // Counted from the stream's end, not from the byte found: an end at 1000 in a file of 1512
      // gives offset 1000 and size 512, even when only the last byte is not zero.
      return BytesAfterStream{*end, stat->size - *end};
    }
    at += static_cast<uint64_t>(got);
  }
  return std::nullopt;
}

std::u16string BytesAfterStreamText(const BytesAfterStream& bytes) {
  std::u16string text = GetLangString(0, u"(%1 bytes from offset %2)");
  FillMarker(text, u"%1", FormatUInt64(bytes.size));
  FillMarker(text, u"%2", FormatUInt64(bytes.offset));
  return text;
}

void NoteBytesAfterStream(ImageDocument* document, const ArchiveLink& link, std::u16string_view path) {
  if (document == nullptr || !StreamEndsBeforeFile(link)) return;
  if (const std::optional<BytesAfterStream> bytes = NonZeroBytesAfterStream(link.outer.get(), path)) {
    document->leftOutEntries.Add(std::u16string(), LeftOutReason::kBytesAfterStream, BytesAfterStreamText(*bytes));
  }
}
