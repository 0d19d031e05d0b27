/*
 * Carries the save settings between a document and an ArchiveSaveSettings record, in both
 * directions. GetArchiveSaveSettings fills the record; ApplyArchiveSaveSettings compares it with
 * the document field by field, copies what differs and returns 2 if a compared value changed. Get
 * can hand out a code page the document does not hold, and Apply's comment test allows for that,
 * so an unedited record comes back as no change.
 */
#include "operations/archive_save_settings.h"

#include <algorithm>
#include <cstring>

#include "core/image_document.h"
#include "platform/codepage.h"

namespace {

// Copies at most the field's size, always leaving a terminator in the last byte.
template <size_t N, size_t M>
void BoundedCopy(std::array<char, N>& to, const std::array<char, M>& from) {
  to.fill(0);
  // The text is cut at N - 1 bytes, so a 257-byte field keeps at most 256; the zeros filled in
  // before supply the terminator and wipe the tail of a longer old text.
  const size_t n = std::min(N - 1, strnlen(from.data(), M));
  std::memcpy(to.data(), from.data(), n);
}

}  // namespace

void GetArchiveSaveSettings(const ImageDocument* document, ArchiveSaveSettings* settings) {
  if (document == nullptr || settings == nullptr) return;
  settings->splitToVolumes = document->saveOptions.splitIntoVolumes;
  settings->pauseAfterEachVolume = document->saveOptions.pauseBetweenVolumes;
  settings->volumeSize = document->saveOptions.volumeSize;
  settings->passwordEnabled = document->savePassword.isSet;
  BoundedCopy(settings->password, document->savePassword.text);
  settings->comment.fill(0);
  // The clamp leaves at least one zero byte after the text, since the field is one byte larger
  // than the limit.
  const size_t length = std::min<size_t>(document->archiveComment.size(), kArchiveCommentMaxLength);
  std::memcpy(settings->comment.data(), document->archiveComment.data(), length);
  settings->commentLength = static_cast<uint32_t>(length);
  settings->commentCodePage = document->archiveCommentCodePage;
  // A comment first written into an archive is kept as UTF-8 (the zip writer's choice), so
  // that no typed character is lost to the ANSI code page.
  if (length == 0 && document->kind == DOC_KIND_ARCHIVE) settings->commentCodePage = platform::kCodePageUtf8;
  settings->selfExtracting = document->saveOptions.selfExtracting;
  settings->compressionLevel = document->compressionLevel;
}

int ApplyArchiveSaveSettings(ImageDocument* document, const ArchiveSaveSettings& settings) {
  if (document == nullptr) return 0;
  int result = 0;
  SaveOptions& options = document->saveOptions;
  if (options.splitIntoVolumes != settings.splitToVolumes) {
    options.splitIntoVolumes = settings.splitToVolumes;
    result = 2;
  }
  // With splitting off the document keeps the size it had, for when it is switched on again.
  if (settings.splitToVolumes != 0 && options.volumeSize != settings.volumeSize) {
    options.volumeSize = settings.volumeSize;
    result = 2;
  }
  // Copied without touching the result, so a change of the pause alone still returns 0.
  options.pauseBetweenVolumes = settings.pauseAfterEachVolume;
  if (document->savePassword.isSet != settings.passwordEnabled) {
    document->savePassword.isSet = settings.passwordEnabled;
    result = 2;
  }
  const size_t newLength = strnlen(settings.password.data(), settings.password.size());
  const size_t oldLength = strnlen(document->savePassword.text.data(), document->savePassword.text.size());
  // The lengths are compared first, so the memcmp stays within both texts.
  if (newLength != oldLength || std::memcmp(settings.password.data(), document->savePassword.text.data(), newLength)) {
    BoundedCopy(document->savePassword.text, settings.password);
    result = 2;
  }
  const uint32_t length = std::min(settings.commentLength, kArchiveCommentMaxLength);
  // Two empty comments count as equal whatever their code pages, because Get reports UTF-8 for an
  // archive's empty comment.
  const bool sameComment =
      document->archiveComment.size() == length &&
      (length == 0 || (std::memcmp(document->archiveComment.data(), settings.comment.data(), length) == 0 &&
                       document->archiveCommentCodePage == settings.commentCodePage));
  if (!sameComment) {
    document->archiveComment.assign(settings.comment.data(), length);
    document->archiveCommentCodePage = settings.commentCodePage;
    result = 2;
  }
  if (options.selfExtracting != settings.selfExtracting) {
    options.selfExtracting = settings.selfExtracting;
    result = 2;
  }
  if (document->compressionLevel != settings.compressionLevel) {
    document->compressionLevel = settings.compressionLevel;
    result = 2;
  }
  return result;
}
