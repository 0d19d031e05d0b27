// The order of list rows: folders before files (after them when descending), then the sort key
// of g_listSort, ties broken by the name. Names compare with Unicode case folding, so that
// accented and non-Latin names sort as their users read them.
#pragma once

#include <string_view>

struct TreeEntry;

// <0, 0, >0 by g_listSort and g_listSortAscending (the document is g_currentDocument).
int CompareListEntries(const TreeEntry* a, const TreeEntry* b);
// Case-folded comparison of two names (also the order of sibling folder nodes).
int CompareNamesNoCase(std::u16string_view a, std::u16string_view b);
