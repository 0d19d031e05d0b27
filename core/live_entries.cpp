/*
 * Remembers the first entry passed in under each UTF-8 name and returns it for every later call
 * with that name.
 */
#include "core/live_entries.h"

#include <utility>

#include "core/directory_tree.h"
#include "platform/utf.h"

const TreeEntry* LiveEntryNames::LiveOneBefore(const TreeEntry* entry, std::string utf8Name) {
  const auto [found, added] = live_.try_emplace(std::move(utf8Name), entry);
  return added ? nullptr : found->second;
}

const TreeEntry* LiveEntryNames::LiveOneBefore(const TreeEntry* entry) {
  return LiveOneBefore(entry, platform::U8(entry->name.view()));
}
