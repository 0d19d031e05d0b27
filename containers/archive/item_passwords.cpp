// Which password opens which items of an archive (see the header): a short decoding of one item
// per block (per item in a zip) through the library, with the password to try handed to it
// instead of the archive's own.
#include "containers/archive/item_passwords.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/extraction_worker.h"
#include "core/directory_tree.h"
#include "core/errors.h"

using namespace sevenzip;

namespace {

// Decoded bytes after which a password counts as opening an item. A wrong 7z password gives
// bytes that the LZMA decoder refuses long before this; a zip's has already failed its check.
constexpr uint64_t kProbeBytes = uint64_t{64} << 10;

// Takes the first bytes of the items tried and stops the decoding at the first item that gave
// enough; the library's result for each item it finished.
class PasswordProbe final : public ArchiveCacheSink {
 public:
  bool WriteItemData(int32_t item, const void*, uint64_t, uint64_t length) override {
    if (item != item_) {
      item_ = item;
      decoded_ = 0;
    }
    decoded_ += length;
    if (decoded_ < kProbeBytes) return true;
    enough = item;
    return false;
  }
  void ItemResult(int32_t item, int32_t result) override { results.try_emplace(item, result); }
  std::map<int32_t, int32_t> results;
  std::optional<int32_t> enough;

 private:
  int32_t item_ = -1;
  uint64_t decoded_ = 0;
};

bool HasEncryptedData(const ArchiveItem& item) {
  return item.encrypted != 0 && item.isDirectory == 0 && item.linkTarget < 0 && item.size != 0;
}

// The block an item's data lie in, where the archive has blocks (a 7z).
std::optional<uint64_t> BlockOf(IInArchive* handler, int item) {
  PropertyValue value;
  if (handler->GetProperty(static_cast<uint32_t>(item), kpidBlock, value.put()) != S_OK) return std::nullopt;
  return PropertyToUInt64(value.get());
}

}  // namespace

std::optional<uint64_t> ArchiveBlockOf(ImageDocument* document, int item) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  IInArchive* handler = state != nullptr ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr || item < 0 || item >= state->itemCount) return std::nullopt;
  return BlockOf(handler, item);
}

std::vector<int32_t> ProbeItemsPassword(ImageDocument* document, std::span<const int> items,
                                        const std::u16string& password) {
  std::vector<int32_t> results(items.size(), -1);
  const ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  if (state == nullptr) return results;
  std::vector<uint32_t> pending;
  for (const int item : items) {
    if (item >= 0 && item < state->itemCount) pending.push_back(static_cast<uint32_t>(item));
  }
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  std::map<int32_t, int32_t> found;
  // A wrong password is the answer sought, not an error of the caller's.
  const int error = g_lastErrorCode.load();
  // One run of the library over all of them, started again after each that gave enough bytes
  // (which stops the run): a large archive costs a run per large item, not one per item.
  while (!pending.empty()) {
    PasswordProbe probe;
    (void)ExtractArchiveItemsToSink(document, pending, &probe, &password);
    found.insert(probe.results.begin(), probe.results.end());
    if (!probe.enough) break;
    found[*probe.enough] = kOpResultOk;
    pending.erase(pending.begin(), std::upper_bound(pending.begin(), pending.end(), static_cast<uint32_t>(*probe.enough)));
  }
  g_lastErrorCode = error;
  for (size_t i = 0; i < items.size(); ++i) {
    if (const auto at = found.find(items[i]); at != found.end()) results[i] = at->second;
  }
  return results;
}

int ProveArchivePassword(ImageDocument* document, const std::u16string& password, std::span<const int> excluded) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  if (state == nullptr) return -1;
  int chosen = -1;
  for (int i = 0; i < state->itemCount; ++i) {
    const ArchiveItem& item = state->items[static_cast<size_t>(i)];
    if (!HasEncryptedData(item) || item.failed != 0 || std::find(excluded.begin(), excluded.end(), i) != excluded.end()) {
      continue;
    }
    if (chosen < 0 || item.size < state->items[static_cast<size_t>(chosen)].size) chosen = i;
  }
  if (chosen < 0) return -1;
  const int one[] = {chosen};
  if (ProbeItemsPassword(document, one, password).front() != kOpResultOk) return 0;
  if (state->password == password) state->passwordProven = 1;
  return 1;
}

std::vector<PasswordGroup> ArchivePasswordGroups(ImageDocument* document) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  IInArchive* handler = state != nullptr ? GetActiveArchive(state) : nullptr;
  if (handler == nullptr) return {};
  std::vector<PasswordGroup> groups;
  std::map<uint64_t, size_t> groupOfBlock;
  for (int i = 0; i < state->itemCount; ++i) {
    if (!HasEncryptedData(state->items[static_cast<size_t>(i)])) continue;
    const std::optional<uint64_t> block = BlockOf(handler, i);
    if (!block) {
      groups.push_back({{i}, -1});
      continue;
    }
    const auto [at, added] = groupOfBlock.try_emplace(*block, groups.size());
    if (added) groups.push_back({});
    groups[at->second].items.push_back(i);
  }
  return groups;
}

int TryPasswordOnGroups(ImageDocument* document, std::vector<PasswordGroup>& groups,
                        const std::vector<std::u16string>& passwords, int index) {
  if (index < 0 || static_cast<size_t>(index) >= passwords.size()) return 0;
  const bool checked = ArchiveFormatName(document) == u"zip";
  std::vector<PasswordGroup*> tried;
  std::vector<int> items;
  for (PasswordGroup& group : groups) {
    if (group.password >= 0 || group.items.empty()) continue;
    tried.push_back(&group);
    items.push_back(group.items.front());
  }
  const std::vector<int32_t> results = ProbeItemsPassword(document, items, passwords[static_cast<size_t>(index)]);
  std::vector<std::pair<PasswordGroup*, int32_t>> failed;
  int opened = 0;
  for (size_t i = 0; i < tried.size(); ++i) {
    if (results[i] == kOpResultOk) {
      tried[i]->password = index;
      ++opened;
    } else if (results[i] != kOpResultWrongPassword) {
      failed.emplace_back(tried[i], results[i]);
    }
  }
  // A 7z checks no password: a data or CRC error there (a stored block decoded with another key
  // fails its CRC alone) may be a block of another one.
  for (const auto& [group, result] : failed) {
    if (opened > 0 && (checked || (result != kOpResultDataError && result != kOpResultCrcError))) group->password = index;
  }
  return opened;
}

void UseGroupPasswords(ImageDocument* document, const std::vector<PasswordGroup>& groups,
                       std::vector<std::u16string> passwords) {
  ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  if (state == nullptr) return;
  for (const PasswordGroup& group : groups) {
    for (const int item : group.items) {
      if (item >= 0 && item < state->itemCount) state->items[static_cast<size_t>(item)].passwordSlot = group.password;
    }
  }
  state->groupPasswords = std::move(passwords);
}

std::vector<TreeEntry*> EntriesReadingItems(ImageDocument* document, std::span<const int> items) {
  const ArchiveState* state = document != nullptr ? document->archiveState : nullptr;
  if (state == nullptr || document->rootFolder == nullptr || items.empty()) return {};
  return ItemEntriesWhere(document, [&](const TreeEntry& entry) {
    return entry.archiveItem < state->itemCount &&
           std::binary_search(items.begin(), items.end(), DataItemOf(*state, entry.archiveItem));
  });
}
