// Registration of the KVF container: its opener, the read and write functions of its
// format-table row, and the release of the reader and writer contexts with the document.
#include "containers/kvf/kvf_context.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"

namespace {

int OpenKvfContainer(ImageDocument* doc) {
  doc->kind = DOC_KIND_KVF;
  KvfContext* ctx = OpenKvfReader(doc, doc->imagePath, doc->imageFile);
  if (ctx == nullptr) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  if (ctx->passwordNotGiven || ctx->unsupportedVersion) return 0;
  doc->saveOptions.splitIntoVolumes = ctx->volumes.split;
  doc->saveOptions.volumeSize = ctx->volumes.split && !ctx->volumes.sizes.empty() ? ctx->volumes.sizes[0] : 0;
  doc->saveOptions.volumeNaming = ctx->volumes.scheme;
  // Saved again, a self-extracting archive stays one unless the user says otherwise.
  doc->saveOptions.selfExtracting = ctx->selfExtracting;
  doc->compressionLevel = ctx->level <= 2 ? ctx->level : 0;
  doc->sectorSize = 2048;
  doc->userDataOffset = 0;
  doc->dataOffset = 0;
  doc->sectorCount = static_cast<int32_t>(std::min<uint64_t>(ctx->totalSectors, INT32_MAX));
  if (ProbeFileSystem(doc, DOC_KIND_KVF) == 0) return 0;
  FreeKvfContext(doc->kvfReader);
  doc->kvfReader = nullptr;
  doc->kind = DOC_KIND_UNKNOWN;
  return -1;
}

int KvfOpenCode(const ImageDocument* doc) {
  if (doc->kvfReader == nullptr) return 0;
  if (doc->kvfReader->passwordNotGiven) return OPEN_PASSWORD_REQUIRED;
  if (doc->kvfReader->unsupportedVersion) return OPEN_VERSION_MISMATCH;
  return 0;
}

}  // namespace

static void ReleaseKvfContexts(ImageDocument* doc) {
  FreeKvfContext(doc->kvfReader);
  doc->kvfReader = nullptr;
  FreeKvfContext(doc->kvfWriter);
  doc->kvfWriter = nullptr;
}

void RegisterKvfContainer() {
  RegisterContainerOpener({"kvf", DOC_KIND_KVF, nullptr, &OpenKvfContainer, &KvfOpenCode});
  RegisterImageFormat(DOC_KIND_KVF, &ReadKvfSectors, &WriteKvfSectors);
  RegisterDocumentStateRelease(DocumentStateSlot::KvfContexts, &ReleaseKvfContexts);
  RegisterVlrfsRelease();
}
