/*
 * Walks a folder tree depth first and reports the entries that pass the date, name and text
 * filters. SearchDocument picks the start folder and SearchFolder recurses from it, running the
 * filters that need no file data before EntryContainsText reads any. The stop flag is polled per
 * entry, per subfolder and per chunk, and a set flag unwinds the recursion with false. The
 * callback runs on the searching thread, in the middle of the walk.
 */
#include "operations/document_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "platform/utf.h"

namespace {

// Nesting followed below the start folder; deeper trees cannot come from any reader.
constexpr int kMaxSearchDepth = 512;

// Folds one UTF-16 unit to lower case. ASCII letters fold even when ignoreCase is false; the flag
// only adds the ranges below. 0xD7 is left out because it is the multiplication sign, not a
// letter.
char16_t FoldChar(char16_t c, bool ignoreCase) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (!ignoreCase || c < 0x80) return c;
  // Latin-1, Greek and Cyrillic: the simple mappings names use.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  if (c >= 0x391 && c <= 0x3AB) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  // This Cyrillic block lies 80 below its small letters: U+0401 becomes U+0451.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

uint8_t FoldByte(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }

bool IsDotName(const TreeEntry* entry) { return entry->IsDotEntry(); }

bool IsFolder(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

bool PassesDate(const TreeEntry* entry, const SearchCriteria& criteria) {
  // Without a limit the record's date is not parsed at all.
  if (criteria.before < 0 && criteria.after < 0) return true;
  const int64_t date = ParseIsoDirDate(entry->isoRecord.data() + ISO_REC_DATE);
  // Both limits are exclusive: after 100 and before 200 accept 101 to 199.
  if (criteria.before >= 0 && date >= criteria.before) return false;
  if (criteria.after >= 0 && date <= criteria.after) return false;
  return true;
}

bool PassesName(const TreeEntry* entry, const SearchCriteria& criteria) {
  if (criteria.namePatterns.empty()) return true;
  // One matching pattern is enough, and names are compared with ignoreCase set.
  return std::any_of(criteria.namePatterns.begin(), criteria.namePatterns.end(),
                     [&](const std::u16string& pattern) { return WildcardMatch(pattern, entry->name, true); });
}

// The byte forms the text is searched in.
std::vector<std::string> Needles(std::u16string_view text) {
  std::vector<std::string> needles;
  needles.push_back(platform::Utf16ToUtf8(text));
  std::string wide;
  // The low byte goes first, as UTF-16LE stores it: "A" becomes the bytes 41 00 in hexadecimal.
  for (const char16_t c : text) {
    wide += static_cast<char>(c & 0xFF);
    wide += static_cast<char>(c >> 8);
  }
  needles.push_back(std::move(wide));
  return needles;
}

bool ContainsNoCase(const uint8_t* data, std::size_t size, const std::string& needle) {
  // An empty needle has no first byte to read below, so it is refused here.
  if (needle.empty() || needle.size() > size) return false;
  const auto* first = reinterpret_cast<const uint8_t*>(needle.data());
  const uint8_t lead = FoldByte(first[0]);
  for (std::size_t at = 0; at + needle.size() <= size; ++at) {
    if (FoldByte(data[at]) != lead) continue;
    std::size_t i = 1;
    while (i < needle.size() && FoldByte(data[at + i]) == FoldByte(first[i])) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

bool SearchFolder(ImageDocument* doc, TreeFolder* folder, const SearchCriteria& criteria,
                  const std::atomic<bool>& stop, const std::function<void(TreeEntry*)>& found, int depth) {
  // True means "not stopped": the branch is cut here while its siblings are still searched. The
  // start folder has depth 0, so depth 512 is the last one searched.
  if (depth > kMaxSearchDepth) return true;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (stop.load()) return false;
    if (IsDotName(entry) || !PassesDate(entry, criteria) || !PassesName(entry, criteria)) continue;
    if (!criteria.text.empty()) {
      if (IsFolder(entry) || !EntryContainsText(doc, entry, criteria.text, stop)) continue;
    }
    found(entry);
  }
  if (!criteria.includeSubfolders) return !stop.load();
  // Subfolders are walked whether or not their own entries passed the filters, so a folder
  // rejected by name or date still has its contents searched.
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    if (stop.load()) return false;
    // Following a folder's reference to itself or its parent would walk the same entries again.
    if (sub->ownEntry != nullptr && IsDotName(sub->ownEntry)) continue;
    if (!SearchFolder(doc, sub, criteria, stop, found, depth + 1)) return false;
  }
  // EntryContainsText answers a stop with false, just like a missing match; loading the flag again
  // tells the two apart.
  return !stop.load();
}

}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name, bool ignoreCase) {
  // Greedy match with one backtrack point: the last "*" seen and where in the name it began.
  std::size_t p = 0, n = 0;
  std::size_t starAt = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison, so a "*" in the name cannot use up the
    // pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == u'*') {
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || FoldChar(pattern[p], ignoreCase) == FoldChar(name[n], ignoreCase))) {
      ++p;
      ++n;
    } else if (starAt != std::u16string_view::npos) {
      p = starAt + 1;
      // The star takes in one more character and the rest of the pattern is tried again. For
      // "*.iso" on "a.b.iso", the dot at index 1 matches but "b" does not, so the star grows until
      // the dot at index 3 fits.
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // An empty pattern therefore matches only an empty name.
  return p == pattern.size();
}

std::vector<std::u16string> SplitNamePatterns(std::u16string_view text) {
  // With a semicolon present, commas belong to the names: "a,b;c" gives "a,b" and "c".
  const char16_t separator = text.find(u';') != std::u16string_view::npos ? u';' : u',';
  std::vector<std::u16string> patterns;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.front() == u' ' || piece.front() == u'\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\t')) piece.remove_suffix(1);
    if (!piece.empty()) patterns.emplace_back(piece);
    // When no separator is left, end is the text's size, so start passes it and the loop ends.
    start = end + 1;
  }
  return patterns;
}

bool EntryContainsText(ImageDocument* doc, TreeEntry* entry, std::u16string_view text, const std::atomic<bool>& stop) {
  if (text.empty()) return true;
  const uint64_t length = EntryDataLength(doc, entry);
  if (length == 0) return false;
  const std::vector<std::string> needles = Needles(text);
  std::size_t keep = 0;
  // A match cut by a chunk's end has at most its length minus one bytes before the cut. For "abc"
  // the needles take 3 and 6 bytes, so 5 are kept.
  for (const std::string& needle : needles) keep = std::max(keep, needle.size() - 1);
  // One buffer: the tail kept from the read before, then the new chunk.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[keep + kSearchChunkBytes]);
  if (!buffer) return false;
  std::size_t carried = 0;
  for (uint64_t offset = 0; offset < length;) {
    if (stop.load()) return false;
    const auto take = static_cast<std::size_t>(std::min<uint64_t>(kSearchChunkBytes, length - offset));
    if (ReadEntryData(doc, entry, kNoFile, std::span<uint8_t>(buffer.get() + carried, take), offset) != EntryRead::kOk) {
      return false;
    }
    offset += take;
    const std::size_t filled = carried + take;
    for (const std::string& needle : needles) {
      if (ContainsNoCase(buffer.get(), filled, needle)) return true;
    }
    // The tail moves to the front and the next chunk is read right behind it. With 5 bytes kept, a
    // second full chunk makes filled 262149. The two ranges can overlap when little was read,
    // which memmove allows.
    carried = std::min(keep, filled);
    std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
  }
  return false;
}

bool SearchDocument(ImageDocument* doc, TreeFolder* folder, const SearchCriteria& criteria,
                    const std::atomic<bool>& stop, const std::function<void(TreeEntry*)>& found) {
  if (doc == nullptr) return false;
  if (folder == nullptr) folder = doc->rootFolder;
  // False also stands for a null document or one without a root, so it does not by itself prove a
  // stop.
  if (folder == nullptr) return false;
  return SearchFolder(doc, folder, criteria, stop, found, 0);
}
