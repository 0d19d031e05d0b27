/*
 * Builds the Save As filter string by joining the lists of the single formats, or gives the BIN
 * list alone when the document allows nothing else.
 */
#include "ui/save_as_filter.h"

#include <initializer_list>

#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/file_filters.h"

namespace {

std::u16string BuildDaaFilter() {
  std::u16string list;
  AppendFilter(list, u'\0', 0, GetLangString(0, u"DAA Image Files"), u"*.daa");
  return list;
}

// One list of the entries of several: each list ends in an extra separator, kept only at the end.
std::u16string Join(std::initializer_list<std::u16string> lists) {
  std::u16string joined;
  for (const std::u16string& list : lists) {
    // Drops the list's last separator; a list of fewer than two characters has no entry and adds
    // nothing.
    if (list.size() >= 2) joined.append(list, 0, list.size() - 1);
  }
  joined += u'\0';
  return joined;
}

}  // namespace

std::u16string BuildSaveAsFilter(const ImageDocument* doc) {
  // The null test comes first because the tests after it read the document.
  const bool discOnly = doc == nullptr || doc->videoCdKind != 0 || doc->kind == DOC_KIND_AUDIO ||
                        CurrentImageSupports(kSupportsFileTree) == 0;
  if (discOnly) return BuildBinFilter();
  return Join({BuildIsoFilter(), BuildBinFilter(), BuildDaaFilter(), BuildXdiFilter(), BuildKvfFilter(),
               BuildZipFilter(), Build7zFilter()});
}
