/*
 * Reads the error and warning bits a handler states, masks them down to damage by one rule for an
 * opened archive and another for a refused one, and words bits for the user.
 */
#include "containers/archive/archive_flags.h"

#include <utility>

#include "containers/archive/archive_extract.h"
#include "containers/archive/archive_support.h"
#include "core/language.h"

using namespace sevenzip;

namespace {

uint32_t FlagsProperty(IInArchive* handler, PROPID id) {
  PropertyValue value;
  // A failed query or a value that does not convert gives 0, the same as a handler that states no
  // flags.
  if (handler->GetArchiveProperty(id, value.put()) != S_OK) return 0;
  return static_cast<uint32_t>(PropertyToUInt64(value.get()).value_or(0));
}

// Leaves out both kIndexCutFlags bits, which RefusedDamage adds back.
constexpr uint32_t kDamageErrors = kpvErrorFlagEncryptedHeadersError | kpvErrorFlagUnsupportedMethod |
                                   kpvErrorFlagUnsupportedFeature | kpvErrorFlagDataError | kpvErrorFlagCrcError;
constexpr uint32_t kSevenZipDamageWarnings =
    kpvErrorFlagHeadersError | kpvErrorFlagUnsupportedMethod | kpvErrorFlagUnsupportedFeature;

}  // namespace

ArchiveFlags ReadArchiveFlags(IInArchive* handler) {
  if (handler == nullptr) return {};
  return {FlagsProperty(handler, kpidErrorFlags), FlagsProperty(handler, kpidWarningFlags)};
}

uint32_t FlaggedDamage(const ArchiveFlags& flags, bool is7z) {
  // A headers error with a CRC error yields only the CRC bit; a headers warning counts for 7z
  // alone.
  return (flags.errors & kDamageErrors) | (is7z ? flags.warnings & kSevenZipDamageWarnings : 0);
}

uint32_t RefusedDamage(const ArchiveFlags& flags) {
  // This bit outweighs the others: a CRC error beside it still gives 0.
  if ((flags.errors & kpvErrorFlagIsNotArc) != 0) return 0;
  return flags.errors & (kIndexCutFlags | kDamageErrors);
}

std::u16string ArchiveFlagsText(uint32_t flags) {
  static const std::pair<uint32_t, int32_t> kAsResults[] = {
      {kpvErrorFlagHeadersError, kOpResultHeadersError},
      {kpvErrorFlagUnexpectedEnd, kOpResultUnexpectedEnd},
      {kpvErrorFlagUnsupportedMethod, kOpResultUnsupportedMethod},
      {kpvErrorFlagDataError, kOpResultDataError},
      {kpvErrorFlagCrcError, kOpResultCrcError},
  };
  std::u16string text;
  const auto add = [&text](std::u16string_view part) {
    if (!text.empty()) text += u' ';
    text += part;
  };
  for (const auto& [bit, result] : kAsResults) {
    // Passing false keeps the data error message from mentioning a password.
    if ((flags & bit) != 0) add(ExtractResultMessage(result, false));
  }
  if ((flags & kpvErrorFlagUnsupportedFeature) != 0) add(GetLangString(0, u"Unsupported feature!"));
  if ((flags & kpvErrorFlagEncryptedHeadersError) != 0) add(GetLangString(0, u"Encrypted headers error!"));
  // Bits without wording above are skipped, so nonzero flags can still give an empty text.
  return text;
}
