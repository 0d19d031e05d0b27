/*
 * Hands the entry to the extraction engine's WriteExtractedFile with a null first argument and an
 * empty path, casting const away because that function takes a mutable entry.
 */
#include "support/entry_output.h"

#include "core/directory_tree.h"
#include "operations/extraction_engine.h"

namespace testsupport {

int WriteEntryToFile(ImageDocument* doc, const TreeEntry* entry, platform::FileHandle output) {
  return WriteExtractedFile(nullptr, doc, const_cast<TreeEntry*>(entry), u"", output);
}

}  // namespace testsupport
