/*
 * Converts archive comments between stored bytes and UTF-16 text. Reading decodes the bytes in the
 * code page kept beside them; writing encodes the text and may change that code page, so a caller
 * must keep both results together. ZipCommentCodePage picks the code page when only a zip's bytes
 * and flag are known. Text or bytes that cannot be converted give an empty result.
 */
#include "core/archive_comment.h"

#include <algorithm>
#include <optional>

#include "core/image_document.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True when CP437 holds every character of `text` (the conversion gives it back unchanged).
bool FitsCp437(std::u16string_view text, std::string* bytes) {
  std::optional<std::string> encoded = platform::Utf16ToMultiByte(text, platform::kCodePageOem437);
  if (!encoded) return false;
  // Decoding again catches characters that the encoder replaced instead of refusing, which its
  // success alone would not show.
  const std::optional<std::u16string> back = platform::MultiByteToUtf16(*encoded, platform::kCodePageOem437);
  if (!back || *back != text) return false;
  *bytes = std::move(*encoded);
  return true;
}

}  // namespace

std::u16string CommentBytesToText(std::string_view bytes, int codePage) {
  if (bytes.empty()) return {};
  return platform::MultiByteToUtf16(bytes, codePage).value_or(std::u16string());
}

std::u16string ArchiveCommentText(const ImageDocument* document) {
  if (document == nullptr) return {};
  return CommentBytesToText(document->archiveComment, document->archiveCommentCodePage);
}

bool IsZipCommentCodePage(int codePage) {
  return codePage == platform::kCodePageOem437 || codePage == platform::kCodePageUtf8;
}

std::string CommentTextToBytes(std::u16string_view text, int* codePage) {
  if (text.empty()) return {};
  if (IsZipCommentCodePage(*codePage)) {
    std::string bytes;
    if (*codePage == platform::kCodePageOem437 && FitsCp437(text, &bytes)) return bytes;
    *codePage = platform::kCodePageUtf8;
  }
  return platform::Utf16ToMultiByte(text, *codePage).value_or(std::string());
}

int ZipCommentCodePage(std::string_view bytes, bool utf8Flagged) {
  // Pure ASCII without the flag counts as CP437, and the flag is ignored when the bytes are
  // malformed UTF-8.
  if (platform::IsWellFormedUtf8(bytes) && (utf8Flagged || !IsAscii(bytes))) return platform::kCodePageUtf8;
  return platform::kCodePageOem437;
}
