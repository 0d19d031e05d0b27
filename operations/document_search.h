// Search in the current document: entries found by name patterns, by date and by a text their
// data contains, from one folder with or without its subfolders. The search runs on a worker
// thread and hands each found entry to a callback; it never changes the tree, and the caller
// keeps the document from being changed until it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// Bytes read per step of the text search.
inline constexpr std::size_t kSearchChunkBytes = 262144;

// "*" matches any run of characters, "?" any one; other characters compare one by one, without
// case for ASCII letters and, when ignoreCase is set, for other letters by their simple case
// mapping. The whole name must be matched.
[[nodiscard]] bool WildcardMatch(std::u16string_view pattern, std::u16string_view name, bool ignoreCase);

// The Name field cut into patterns: at ";" when it holds one, else at ","; pieces trimmed, empty
// ones dropped.
[[nodiscard]] std::vector<std::u16string> SplitNamePatterns(std::u16string_view text);

struct SearchCriteria {
  std::vector<std::u16string> namePatterns;  // none: every name
  std::u16string text;                       // empty: no text filter
  int64_t before = -1;                       // entries dated at or after this are rejected; -1 none
  int64_t after = -1;                        // entries dated at or before this are rejected; -1 none
  bool includeSubfolders = true;
};

// True when the entry's data holds the text, as UTF-8 or as UTF-16LE, ASCII letters compared
// without case. A match that spans two reads is found: each read keeps the last bytes of the one
// before. False for an empty file, a failed read or a stop.
[[nodiscard]] bool EntryContainsText(ImageDocument* doc, TreeEntry* entry, std::u16string_view text,
                                     const std::atomic<bool>& stop);

// Walks `folder` (the root when null) and calls found() for each entry that passes the filters,
// in tree order. Folders are never found when a text is given. Returns false when stopped.
bool SearchDocument(ImageDocument* doc, TreeFolder* folder, const SearchCriteria& criteria,
                    const std::atomic<bool>& stop, const std::function<void(TreeEntry*)>& found);
