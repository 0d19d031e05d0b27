// Registration of the DAA container: its opener (which also claims any file that ends in a DAA
// host or self-extractor trailer), the read and write functions of its format-table row, and
// the release of the reader and writer contexts with the document.
#include "containers/daa/daa_context.h"
#include "containers/daa/daa_writer.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"

namespace {

int ClaimsWholeFile(ImageDocument* doc) { return HasDaaTrailer(doc->imageFile) ? 1 : 0; }

int OpenDaaContainer(ImageDocument* doc) {
  doc->kind = DOC_KIND_DAA;
  DaaContext* ctx = OpenDaaReader(doc, doc->imagePath, doc->imageFile);
  if (ctx == nullptr) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  if (ctx->passwordRefused || ctx->unsupportedFormat) {
    doc->kind = DOC_KIND_DAA;
    return 0;
  }
  doc->saveOptions.splitIntoVolumes = ctx->volumes.split;
  doc->saveOptions.volumeSize = ctx->volumes.split ? ctx->volumes.sizes[0] : 0;
  doc->saveOptions.volumeNaming = ctx->volumes.scheme;
  doc->compressionLevel = ctx->level;
  doc->sectorSize = 2048;
  doc->userDataOffset = 0;
  doc->dataOffset = 0;
  if (ProbeFileSystem(doc, DOC_KIND_DAA) == 0) {
    doc->sectorCount = static_cast<int32_t>(ctx->sectorCount);
    return 0;
  }
  FreeDaaContext(doc->daaReader);
  doc->daaReader = nullptr;
  doc->kind = DOC_KIND_UNKNOWN;
  return -1;
}

int DaaOpenCode(const ImageDocument* doc) {
  if (doc->daaReader == nullptr) return 0;
  if (doc->daaReader->passwordRefused) return OPEN_PASSWORD_REQUIRED;
  if (doc->daaReader->unsupportedFormat) return OPEN_VERSION_MISMATCH;
  return 0;
}

void ReleaseDaaContexts(ImageDocument* doc) {
  FreeDaaContext(doc->daaReader);
  doc->daaReader = nullptr;
  FreeDaaContext(doc->daaWriter);
  doc->daaWriter = nullptr;
}

}  // namespace

void RegisterDaaContainer() {
  RegisterContainerOpener({"daa", DOC_KIND_DAA, &ClaimsWholeFile, &OpenDaaContainer, &DaaOpenCode});
  RegisterImageFormat(DOC_KIND_DAA, &ReadDaaSectors, &WriteDaaSectors);
  RegisterDocumentStateRelease(DocumentStateSlot::DaaContexts, &ReleaseDaaContexts);
}
