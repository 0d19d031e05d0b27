/*
 * Opens further handlers on an archive that a document already has open, and hands one out only if
 * it lists the same items. The constructor records the path, an open file, the format numbers and
 * a digest of the items; Open builds a fresh link from these and compares digests. Whatever rules
 * copies out leaves possible_ false, and Open then returns null at once. The document must outlive
 * this object, since Open reads the password from its archive state.
 */
#include "outside/drives/archive_handler_copies.h"

#include <mutex>
#include <optional>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/library_loader.h"
#include "core/image_document.h"

namespace drives {

namespace {

// What the handler says of every item that the drive's reads rely on, folded into one number:
// the same archive gives the same one. A value the handler does not give counts as its own.
uint64_t ItemsDigest(sevenzip::IInArchive* handler) {
  uint64_t digest = 14695981039346656037ull;  // FNV-1a
  const auto fold = [&digest](uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      digest ^= (value >> (byte * 8)) & 0xFF;
      digest *= 1099511628211ull;
    }
  };
  uint32_t count = 0;
  if (handler->GetNumberOfItems(&count) != sevenzip::S_OK) return 0;
  fold(count);
  constexpr sevenzip::PROPID kCompared[] = {sevenzip::kpidSize, sevenzip::kpidPackSize, sevenzip::kpidCRC,
                                            sevenzip::kpidIsDir};
  for (uint32_t index = 0; index < count; ++index) {
    for (const sevenzip::PROPID id : kCompared) {
      PropertyValue value;
      const bool read = handler->GetProperty(index, id, value.put()) == sevenzip::S_OK;
      std::optional<uint64_t> number = read ? PropertyToUInt64(value.get()) : std::nullopt;
      // Any nonzero boolVal counts as 1, so two handlers that store true differently still agree.
      if (read && value.type() == sevenzip::VT_BOOL) number = value.get().boolVal != 0 ? 1 : 0;
      // The flag folded next keeps a missing value apart from a real one: a missing size folds as
      // all ones then 0, a real size of all ones as all ones then 1.
      fold(number.value_or(~uint64_t{0}));
      fold(number.has_value());
    }
  }
  return digest;
}

}  // namespace

ArchiveHandlerCopies::ArchiveHandlerCopies(ImageDocument* document) : document_(document) {
  const ArchiveState* state = document->archiveState;
  if (state == nullptr || !state->link.outer || state->link.unpackedItem || state->link.discItem ||
      !state->volumesReadElsewhere.empty()) {
    return;
  }
  sevenzip::IInArchive* handler = GetActiveArchive(state);
  if (handler == nullptr) return;
  path_ = document->imagePath;
  file_.reset(platform::OpenFile(path_, platform::OpenMode::kRead));
  outerFormat_ = state->link.outerFormat;
  innerFormat_ = state->link.inner ? state->link.innerFormat : -1;
  itemsDigest_ = ItemsDigest(handler);
  // An inner handler without a known format rules copies out, because Open would take its negative
  // number to mean that there is no inner handler.
  possible_ = file_.valid() && outerFormat_ >= 0 && (!state->link.inner || innerFormat_ >= 0);
}

std::unique_ptr<ArchiveLink> ArchiveHandlerCopies::Open() const {
  const CArchiveCodecs* codecs = possible_ ? GetArchiveCodecs() : nullptr;
  if (codecs == nullptr) return nullptr;
  ComPtr<CArchiveOpenCallback> callback = MakeArchiveOpenCallback(path_);
  if (!callback) return nullptr;
  callback->SetAskForVolumes(false);
  // The password the document was given, when its names need one too; nobody is asked.
  ArchiveState* state = document_->archiveState;
  callback->SetPasswordQuery([state](std::u16string& password) {
    // The password is read when the library asks, under the lock that guards it; an empty one is
    // answered with false.
    std::lock_guard guard(state->passwordLock);
    password = state->password;
    return !password.empty();
  });
  std::vector<int32_t> formats;
  if (innerFormat_ >= 0) formats.push_back(innerFormat_);
  formats.push_back(outerFormat_);
  auto link = std::make_unique<ArchiveLink>();
  if (OpenArchiveLink(codecs, formats, path_, *link, callback.get(), file_.get()) != sevenzip::S_OK) return nullptr;
  sevenzip::IInArchive* handler = GetActiveArchive(*link);
  // The order matters: the null test protects the digest call, and the digest, which walks every
  // item, comes last.
  const bool same = handler != nullptr && (innerFormat_ < 0 || link->inner) &&
                    VolumesReportedMissing(link->outer.get(), *callback).empty() && ItemsDigest(handler) == itemsDigest_;
  if (!same) {
    CloseArchiveLink(*link);
    return nullptr;
  }
  return link;
}

}  // namespace drives
