// Which of the entries a folder holds under one name is the live one. An archive may hold one
// path twice: `tar -u` and `tar -r` append a newer copy of a file after the old one, and items
// whose paths differ end as one ("a.txt" and "../a.txt"). The copy `tar -x` leaves (and `unzip
// -o`, and `7z x -y`) is the one written last: the live one is the entry the reader met last. A
// reader puts each entry it meets at the head of its folder's list, so the live entry of a name
// is the first of that name in the list. Names are compared as a Linux folder holds them: by
// their UTF-8 bytes.
//
// One rule for every consumer: an archive's tree keeps the live copy of a file alone
// (containers/archive), and a virtual drive's folder shows the live entry of each name
// (core/drive_shown_names.h, outside/drives/image_tree.h).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct TreeEntry;

class LiveEntryNames {
 public:
  // Called with a folder's entries in list order: null when `entry` is the live one of its name,
  // else the live one (an entry given earlier). `utf8Name` is the entry's name in UTF-8.
  const TreeEntry* LiveOneBefore(const TreeEntry* entry, std::string utf8Name);
  // The same, converting the entry's own name.
  const TreeEntry* LiveOneBefore(const TreeEntry* entry);

 private:
  std::unordered_map<std::string, const TreeEntry*> live_;
};
