// The image job runs unchanged; only the document's write flag sends its sectors to the
// virtual image, and the output row is the one whose sector form the burn will read: raw Mode 2
// sectors for a Video CD, plain 2048-byte sectors otherwise.
#include "operations/refresh_image_layout.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/progress.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/iso9660/image_writer.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/virtualimage/virtual_image.h"
#include "operations/save_document.h"

int RefreshImageLayoutForBurn(ImageDocument* document) {
  if (document == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return -1;
  }
  RegisterVirtualImageHooks();
  g_nameChangeAll = 0;
  FreeVirtualImage(document->virtualImage);
  document->virtualImage = NewVirtualImage(document);
  if (document->virtualImage == nullptr) {
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return -1;
  }
  const int32_t previousFormat = document->outputFormat;
  document->outputFormat = document->videoCdKind != 0 ? DOC_KIND_BIN : DOC_KIND_ISO;
  document->writeToVirtualImage = 1;
  g_lastErrorCode = ERR_NONE;
  ProgressCallbacks callbacks;  // every slot empty: the job reports to no one
  callbacks.document = document;
  const int ok = BuildImageJob(&callbacks);
  document->layoutSectorCount = static_cast<int32_t>(std::clamp<int64_t>(g_nextLayoutLba, 0, INT32_MAX));
  FreeWriterState(document);
  document->writeToVirtualImage = 0;
  document->outputFormat = previousFormat;
  return ok != 0 ? 0 : -1;
}
