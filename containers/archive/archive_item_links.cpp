// Tar's hard links and pax sparse files, as the archive library shows them.
//
// Tar stores the data of hard-linked files once: the later names are links with no data that
// name an earlier member (kpidHardLink). A link is matched to its target by the stored path
// first, then as the tree keys it; links of links lead to the item holding the data. A link
// whose target is gone (`tar --delete` of the target, or a member list cut short) or whose chain
// comes back to itself has no data at all.
//
// A sparse file of the pax format (GNU tar's "1.0" layout, which bsdtar writes for any file with
// holes and GNU tar with --format=posix) is a member named "<dir>/GNUSparseFile.<n>/<name>"
// (or named by a pax "path" record) whose data begin with a text map of the regions that hold
// data; its real size and name are in pax records the library does not understand, and which
// it passes on in the item's comment. The library gives the stored bytes, map included, so the
// bridge keeps such a file, and hard links to it, out of the tree: the listing, the extraction
// and the conversion then name them instead of writing the map as the file.
#include "containers/archive/archive_item_links.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_support.h"
#include "platform/codepage.h"

using namespace sevenzip;

namespace {

// The key a hard link and its target are matched by first: the stored path with "." and empty
// parts between "/" dropped. Unlike the tree's key it keeps backslashes and dots within names, so
// that a target whose name has no part the tree can use (a name "\" or "x\.") is still found
// and its link does not come out empty.
std::u16string StoredPathKey(std::u16string_view text) {
  std::u16string key;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'/', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view part = text.substr(start, end - start);
    if (!part.empty() && part != u".") {
      if (!key.empty()) key += u'/';
      key += part;
    }
    start = end + 1;
  }
  return key;
}

// The folder makers store a pax sparse file's data under: "GNUSparseFile." and digits.
bool IsSparseHolderFolder(std::u16string_view name) {
  constexpr std::u16string_view kPrefix = u"GNUSparseFile.";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (const char16_t c : name.substr(kPrefix.size())) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// The pax records of item `index` that the library does not read, as it hands them on in the
// item's comment: the header's name, then each record "key=value", every one on a line of its
// own, the bytes taken one character each.
std::u16string UnreadPaxRecords(IInArchive* handler, uint32_t index) {
  PropertyValue value;
  std::u16string comment;
  if (handler->GetProperty(index, kpidComment, value.put()) != S_OK || value.type() != VT_BSTR ||
      !PropertyToText(value.get(), comment)) {
    return {};
  }
  return comment;
}

// Whether the item is a header record rather than a member: a pax extended header ("x", "g",
// Solaris "X") or a GNU long name or link name ("L", "K"). The library hands one over as a
// member of its own only when the member it describes does not follow (the archive is cut
// inside or just after it, or the next header is damaged); its bytes are not a user's file.
bool IsHeaderRecord(IInArchive* handler, uint32_t index) {
  PropertyValue value;
  std::u16string characteristics;
  if (handler->GetProperty(index, kpidCharacts, value.put()) != S_OK || value.type() != VT_BSTR ||
      !PropertyToText(value.get(), characteristics)) {
    return false;
  }
  if (characteristics.size() < 1 || (characteristics.size() > 1 && characteristics[1] != u' ')) return false;
  return std::u16string_view(u"xgXLK").find(characteristics[0]) != std::u16string_view::npos;
}

bool IsPaxSparse(std::u16string_view records) { return records.find(u"GNU.sparse.") != std::u16string_view::npos; }

// The real size the records state ("GNU.sparse.realsize", or "GNU.sparse.size" of the older
// layouts); nothing when absent or not a number.
std::optional<uint64_t> PaxSparseRealSize(std::u16string_view records) {
  for (const std::u16string_view key : {u"\nGNU.sparse.realsize=", u"\nGNU.sparse.size="}) {
    const size_t at = records.find(key);
    if (at == std::u16string_view::npos) continue;
    uint64_t value = 0;
    size_t k = at + key.size();
    for (; k < records.size() && records[k] >= u'0' && records[k] <= u'9'; ++k) {
      const uint64_t digit = static_cast<uint64_t>(records[k] - u'0');
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    if (k == at + key.size() || k >= records.size() || records[k] != u'\n') return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The real name a pax sparse file's records give ("GNU.sparse.name"), which the stored name may
// cut short; empty when absent or not UTF-8. The name ends where the next sparse record starts
// (makers write the real size after it), else at the last line end.
std::u16string PaxSparseName(std::u16string_view records) {
  constexpr std::u16string_view kKey = u"GNU.sparse.name=";
  const size_t start = records.find(kKey);
  if (start == std::u16string_view::npos) return {};
  const std::u16string_view rest = records.substr(start + kKey.size());
  size_t end = rest.find(u"\nGNU.sparse.");
  if (end == std::u16string_view::npos) end = rest.rfind(u'\n');
  if (end == std::u16string_view::npos) return {};
  std::string bytes;
  for (const char16_t c : rest.substr(0, end)) {
    if (c > 0xFF) return std::u16string(rest.substr(0, end));  // already read as text
    bytes += static_cast<char>(c);
  }
  return platform::MultiByteToUtf16(bytes, platform::kCodePageUtf8).value_or(std::u16string());
}

// Items by a key of their path, ascending.
using ItemsByPath = std::unordered_map<std::u16string, std::vector<uint32_t>>;

// The item a hard link at `link` means by a path: of the items the archive holds under it (one
// path twice, after `tar -u` or `tar -r`), the last before the link, the one `tar -x` has written
// there when it makes the link; else the first after it. -1 when none.
int32_t ItemNamed(const ItemsByPath& items, const std::u16string& key, uint32_t link) {
  const auto found = items.find(key);
  if (found == items.end() || found->second.empty()) return -1;
  const std::vector<uint32_t>& holders = found->second;
  const auto after = std::lower_bound(holders.begin(), holders.end(), link);
  return static_cast<int32_t>(after != holders.begin() ? *(after - 1) : holders.front());
}

}  // namespace

std::u16string ItemPathText(IInArchive* handler, uint32_t index, PROPID id) {
  PropertyValue value;
  std::u16string text;
  if (handler->GetProperty(index, id, value.put()) != S_OK || value.type() != VT_BSTR ||
      !PropertyToText(value.get(), text)) {
    return {};
  }
  return text;
}

std::u16string ItemStoredPath(const ArchiveState* state, IInArchive* handler, uint32_t index) {
  if (state != nullptr && index < state->memberPaths.size() && !state->memberPaths[index].empty()) {
    return state->memberPaths[index];
  }
  return ItemPathText(handler, index, kpidPath);
}

std::u16string TreePathKey(std::u16string_view text) {
  std::u16string joined;
  for (const std::u16string& part : SanitizeArchiveItemPath(text)) {
    if (!joined.empty()) joined += u'/';
    joined += part;
  }
  return joined;
}

std::u16string LeftOutItemPath(const ArchiveState* state, IInArchive* handler, uint32_t index) {
  const std::u16string records = UnreadPaxRecords(handler, index);
  if (IsPaxSparse(records)) {
    const std::u16string name = TreePathKey(PaxSparseName(records));
    if (!name.empty()) return name;
  }
  std::vector<std::u16string> parts = SanitizeArchiveItemPath(ItemStoredPath(state, handler, index));
  if (parts.size() >= 2 && IsSparseHolderFolder(parts[parts.size() - 2])) parts.erase(parts.end() - 2);
  std::u16string joined;
  for (const std::u16string& part : parts) {
    if (!joined.empty()) joined += u'/';
    joined += part;
  }
  return joined;
}

std::vector<TarItemPlan> ResolveTarItems(IInArchive* handler, ArchiveState* state, bool isTar) {
  const uint32_t count = static_cast<uint32_t>(state->itemCount);
  std::vector<TarItemPlan> plans(count);
  // (item, the link's stored target text)
  std::vector<std::pair<uint32_t, std::u16string>> links;
  for (uint32_t i = 0; i < count; ++i) {
    if (state->items[i].isDirectory) continue;
    if (isTar && IsHeaderRecord(handler, i)) {
      plans[i].leftOut = LeftOutReason::kHeaderWithoutMember;
      continue;
    }
    if (const std::u16string records = isTar ? UnreadPaxRecords(handler, i) : std::u16string(); IsPaxSparse(records)) {
      const std::optional<uint64_t> size = PaxSparseRealSize(records);
      if (size && records.find(u"GNU.sparse.major=1\n") != std::u16string::npos &&
          records.find(u"GNU.sparse.minor=0\n") != std::u16string::npos) {
        state->items[i].paxSparse = true;
        plans[i].realSize = size;
        plans[i].realPath = PaxSparseName(records);
        if (TreePathKey(plans[i].realPath).empty()) plans[i].realPath = LeftOutItemPath(state, handler, i);
      } else {
        plans[i].leftOut = LeftOutReason::kPaxSparse;
      }
      continue;
    }
    std::u16string target = ItemPathText(handler, i, kpidHardLink);
    if (!StoredPathKey(target).empty()) links.emplace_back(i, std::move(target));
  }
  if (links.empty()) return plans;
  // A link names its target as stored; failing that, as the tree would key it. A pax sparse
  // file is named by its real name, which is where its hard links point.
  ItemsByPath itemByStoredPath;
  ItemsByPath itemByTreePath;
  const auto note = [](ItemsByPath& items, std::u16string key, uint32_t index) {
    std::vector<uint32_t>& holders = items[std::move(key)];
    if (holders.empty() || holders.back() != index) holders.push_back(index);
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (state->items[i].isDirectory) continue;
    const std::u16string text = ItemStoredPath(state, handler, i);
    note(itemByStoredPath, StoredPathKey(text), i);
    note(itemByTreePath, TreePathKey(text), i);
    if (!plans[i].realPath.empty()) note(itemByTreePath, TreePathKey(plans[i].realPath), i);
    if (plans[i].leftOut) note(itemByTreePath, LeftOutItemPath(state, handler, i), i);
  }
  const auto targetOf = [&](std::u16string_view target, uint32_t link) -> int32_t {
    const int32_t stored = ItemNamed(itemByStoredPath, StoredPathKey(target), link);
    return stored >= 0 ? stored : ItemNamed(itemByTreePath, TreePathKey(target), link);
  };
  std::vector<bool> isLink(count, false);
  for (const auto& [index, target] : links) {
    isLink[index] = true;
    const int32_t found = targetOf(target, index);
    if (found != static_cast<int32_t>(index)) state->items[index].linkTarget = found;
  }
  // Links of links lead to the item that holds the data. A chain that ends in a link that found
  // no target, or that comes round again, holds none.
  std::vector<int32_t> holders;
  holders.reserve(links.size());
  for (const auto& link : links) {
    int32_t holder = state->items[link.first].linkTarget;
    for (size_t step = 0; holder >= 0 && isLink[static_cast<size_t>(holder)]; ++step) {
      holder = step < links.size() ? state->items[static_cast<size_t>(holder)].linkTarget : -1;
    }
    holders.push_back(holder);
  }
  for (size_t k = 0; k < links.size(); ++k) {
    const uint32_t index = links[k].first;
    const int32_t holder = holders[k];
    std::optional<LeftOutReason>& leftOut = plans[index].leftOut;
    if (holder < 0) {
      leftOut = LeftOutReason::kLinkTargetMissing;
    } else if (plans[static_cast<size_t>(holder)].leftOut) {
      leftOut = plans[static_cast<size_t>(holder)].leftOut;
    }
    state->items[index].linkTarget = leftOut ? -1 : holder;
  }
  return plans;
}

void SizeHardLinks(ArchiveState* state, const std::vector<TreeEntry*>& entries) {
  for (uint32_t i = 0; i < static_cast<uint32_t>(state->itemCount); ++i) {
    ArchiveItem& item = state->items[i];
    if (item.linkTarget < 0) continue;
    item.size = state->items[static_cast<size_t>(item.linkTarget)].size;
    TreeEntry* entry = i < entries.size() ? entries[i] : nullptr;
    if (entry != nullptr && item.size != kArchiveUnknownSize) SetEntrySize(entry, item.size);
  }
}
