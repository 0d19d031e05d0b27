// Registration of the XDI container: its opener, the read and write functions of its
// format-table row, and the release of the reader and writer contexts with the document.
#include "containers/xdi/xdi_context.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"

namespace {

// Returns 0 when the image was opened or when the reader stopped at a password or version
// condition, and -1 with the kind put back to unknown in the other cases.
int OpenXdiContainer(ImageDocument* doc) {
  doc->kind = DOC_KIND_XDI;
  XdiContext* ctx = OpenXdiReader(doc, doc->imagePath, doc->imageFile);
  if (ctx == nullptr) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  // The reader stays attached to the document here, so that XdiOpenCode can look at the same two
  // flags and turn them into the code for the caller.
  if (ctx->passwordNotGiven || ctx->unsupportedVersion) return 0;
  doc->saveOptions.splitIntoVolumes = ctx->multiVolume;
  doc->saveOptions.volumeSize = ctx->multiVolume ? ctx->volumeSizes[0] : 0;
  doc->compressionLevel = ctx->level;
  doc->sectorSize = 2048;
  doc->userDataOffset = 0;
  doc->dataOffset = 0;
  if (ProbeFileSystem(doc, DOC_KIND_XDI) == 0) {
    doc->sectorCount = static_cast<int32_t>(ctx->totalSectors);
    return 0;
  }
  // The probe failed, so the reader goes. Its pointer must be cleared with it, or
  // ReleaseXdiContexts would free the same context again.
  FreeXdiContext(doc->xdiReader);
  doc->xdiReader = nullptr;
  doc->kind = DOC_KIND_UNKNOWN;
  return -1;
}

int XdiOpenCode(const ImageDocument* doc) {
  if (doc->xdiReader == nullptr) return 0;
  if (doc->xdiReader->passwordNotGiven) return OPEN_PASSWORD_REQUIRED;
  if (doc->xdiReader->unsupportedVersion) return OPEN_VERSION_MISMATCH;
  return 0;
}

void ReleaseXdiContexts(ImageDocument* doc) {
  FreeXdiContext(doc->xdiReader);
  doc->xdiReader = nullptr;
  FreeXdiContext(doc->xdiWriter);
  doc->xdiWriter = nullptr;
}

}  // namespace

void RegisterXdiContainer() {
  RegisterContainerOpener({"xdi", DOC_KIND_XDI, nullptr, &OpenXdiContainer, &XdiOpenCode});
  RegisterImageFormat(DOC_KIND_XDI, &ReadXdiSectors, &WriteXdiSectors);
  RegisterDocumentStateRelease(DocumentStateSlot::XdiContexts, &ReleaseXdiContexts);
}
