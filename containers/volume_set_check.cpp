/*
 * Routes questions about a document's volume set to the DAA, KVF or XDI reader attached to it; the
 * first split reader found decides, and a document without one counts as whole. Archives take part
 * only in the in-place check, which settles the split set first and then tests the paths the
 * archive state recorded.
 */
#include "containers/volume_set_check.h"

#include "containers/archive/archive_document.h"
#include "containers/daa/daa_context.h"
#include "containers/daa/daa_volumes.h"
#include "containers/kvf/kvf_context.h"
#include "containers/xdi/xdi_context.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/volume_prompts.h"
#include "platform/file_io.h"

namespace {

bool IsSplitDaa(const ImageDocument* document) { return document->daaReader != nullptr && document->daaReader->volumes.split; }
bool IsSplitKvf(const ImageDocument* document) { return document->kvfReader != nullptr && document->kvfReader->volumes.split; }
bool IsSplitXdi(const ImageDocument* document) { return document->xdiReader != nullptr && document->xdiReader->multiVolume; }

// The archive's volumes that are not (yet) beside its first one.
std::vector<std::u16string> ArchiveVolumesAway(const ImageDocument* document) {
  std::vector<std::u16string> away;
  if (document->archiveState == nullptr) return away;
  for (const std::u16string& path : document->archiveState->volumesReadElsewhere) {
    // Opening is the test itself: the temporary owner ends with this condition, so nothing is kept
    // for later use.
    if (!platform::UniqueFile(OpenFileRead(path))) away.push_back(path);
  }
  return away;
}

}  // namespace

std::vector<std::u16string> MissingSetVolumes(ImageDocument* document) {
  if (document == nullptr) return {};
  if (IsSplitDaa(document)) return MissingDaaVolumes(document->daaReader);
  if (IsSplitKvf(document)) return MissingKvfVolumes(document->kvfReader);
  if (IsSplitXdi(document)) return MissingXdiVolumes(document->xdiReader);
  return {};
}

bool AllSetVolumesOrAsk(ImageDocument* document) {
  if (document == nullptr) return true;
  // Only a result of 1 counts as a complete set; any other value becomes false.
  if (IsSplitDaa(document)) return OpenAllDaaVolumesOrAsk(document->daaReader, false) == 1;
  if (IsSplitKvf(document)) return OpenAllKvfVolumesOrAsk(document->kvfReader, false) == 1;
  if (IsSplitXdi(document)) return OpenAllXdiVolumesOrAsk(document->xdiReader, false) == 1;
  return true;
}

bool AllSetVolumesInPlaceOrAsk(ImageDocument* document) {
  // A null document passes this call as true, so the next test must check for null again before
  // reading archiveState.
  if (!AllSetVolumesOrAsk(document)) return false;
  if (document == nullptr || document->archiveState == nullptr || document->archiveState->volumesReadElsewhere.empty()) {
    return true;
  }
  // The callback rebuilds the list on every call, so volumes copied into place meanwhile drop out.
  return AskUntilAllVolumesOpen(DOC_KIND_ARCHIVE, document->imagePath, false,
                                [document] { return ArchiveVolumesAway(document); }) == 1;
}
