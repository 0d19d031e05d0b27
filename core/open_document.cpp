// Opening an image file into a document: allocation, probing, the open codes and the loading
// of the tree by the file system the probe chose.
//
// The document owns the caller's file handle from the first step on; every failure path frees
// the document, which closes the handle exactly once (on Linux a descriptor closed twice may
// already belong to another thread's file).
#include <string>

#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/services.h"
#include "core/settings.h"

namespace {

// The open code a container's state gives (a password or version problem), else 0.
int ContainerOpenCode(const ImageDocument* doc) {
  for (const ContainerOpener& opener : GetContainerOpeners()) {
    if (opener.openCode == nullptr) continue;
    if (const int code = opener.openCode(doc); code != 0) return code;
  }
  return 0;
}

bool ChosenLoaderIsReadOnly(const ImageDocument* doc) {
  const auto loaders = GetFileSystemLoaders();
  if (doc->fileSystemLoader < 0 || doc->fileSystemLoader >= static_cast<int>(loaders.size())) return false;
  return (loaders[doc->fileSystemLoader].flags & FS_LOADER_READ_ONLY) != 0;
}

int LoadTree(ImageDocument* doc) {
  doc->rootEntry.lba = GetLe32(&doc->rootDirectoryRecord[ISO_REC_EXTENT]);
  if (CreateRootFolder(doc) != 0) return OPEN_OUT_OF_MEMORY;
  if (LoadProbedTree(doc) != 0) return OPEN_TREE_UNREADABLE;
  if (g_openHooks.readBootCatalog != nullptr) g_openHooks.readBootCatalog(doc);
  return OPEN_OK;
}

// Steps 2 to 13 of opening; the open code.
int OpenSteps(ImageDocument* doc, std::u16string_view path, std::u16string_view sheetPath, int loadTree,
              int openedBySheet) {
  doc->optimizeDuplicates = 1;
  doc->isoNameLimit = 221;
  doc->jolietNameLimit = 110;
  doc->primaryDescriptorIndex = -1;
  doc->jolietDescriptorIndex = -1;
  doc->imagePath = path;
  if (!sheetPath.empty()) doc->sheetPath = sheetPath;
  doc->bootRecordIndex = -1;
  doc->openedBySheet = openedBySheet;
  doc->compressionLevel = static_cast<int32_t>(GetCompressionLevel());
  doc->ownsTree = loadTree != 0 ? 1 : 0;
  doc->deferFolderReads = loadTree == kLoadTreeDeferred ? 1 : 0;

  if (!doc->sheetPath.empty() && g_openHooks.loadDiscLayoutFromSheet != nullptr) {
    g_openHooks.loadDiscLayoutFromSheet(doc, doc->sheetPath);
  }
  doc->fileSize = doc->byteSource != nullptr ? doc->byteSource->Size() : GetFileSize64(doc->imageFile);
  if (ChooseImageSession(doc, loadTree) == -1) return OPEN_CANCELLED;
  if (doc->fileSize > kMaxImageFileSize) return OPEN_TOO_LARGE;

  DetectImageKind(doc, -1);
  if (const int code = ContainerOpenCode(doc); code != 0) return code;
  if (doc->kind == DOC_KIND_UNKNOWN) {
    if (doc->iszPasswordMissing) return OPEN_PASSWORD_REQUIRED;
    if (doc->iszPasswordWrong) return OPEN_WRONG_PASSWORD;
    // A later session chosen that holds no volume to read (its data cut off, its descriptors
    // lost) is unreadable: the data file tried without its sheet would show the first session
    // in its place.
    if (g_selectedSession > 0) return OPEN_TREE_UNREADABLE;
    return OPEN_UNRECOGNISED;
  }

  if (doc->isXbox || doc->isWii || doc->hfsVolume != nullptr || doc->hfsPlusVolume != nullptr ||
      ChosenLoaderIsReadOnly(doc)) {
    doc->readOnly = 1;
  }
  if (doc->videoCdKind != 0) {
    if (!loadTree) {
      doc->readOnly = 1;
      return OPEN_OK;
    }
    doc->ownsTree = 1;
  } else if (!loadTree) {
    return OPEN_OK;
  }
  if (doc->kind == DOC_KIND_AUDIO) return OPEN_OK;
  return LoadTree(doc);
}

// The open of a document that holds its image's file or byte source already.
ImageDocument* OpenAllocated(ImageDocument* doc, std::u16string_view path, std::u16string_view sheetPath,
                             int loadTree, int openedBySheet, int* outCode) {
  const int code = OpenSteps(doc, path, sheetPath, loadTree, openedBySheet);
  if (g_selectedSession != -1) doc->selectedSession = g_selectedSession + 1;
  g_selectedSession = -1;
  *outCode = code;
  if (code != OPEN_OK) {
    FreeImageDocument(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace

ImageDocument* OpenImageDocument(std::u16string_view path, std::u16string_view sheetPath, FileHandle imageFile,
                                 int loadTree, int openedBySheet, int* outCode) {
  int unused = 0;
  if (outCode == nullptr) outCode = &unused;
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr) {
    *outCode = OPEN_OUT_OF_MEMORY;
    CloseHandleSafe(imageFile);
    g_selectedSession = -1;
    return nullptr;
  }
  doc->imageFile = imageFile;  // owned by the document from here on
  return OpenAllocated(doc, path, sheetPath, loadTree, openedBySheet, outCode);
}

ImageDocument* OpenImageDocumentFromSource(std::u16string_view path, std::unique_ptr<ImageByteSource> source,
                                           int loadTree, int* outCode) {
  int unused = 0;
  if (outCode == nullptr) outCode = &unused;
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr || source == nullptr) {
    *outCode = doc == nullptr ? OPEN_OUT_OF_MEMORY : OPEN_UNRECOGNISED;
    FreeImageDocument(doc);
    g_selectedSession = -1;
    return nullptr;
  }
  doc->byteSource = std::move(source);
  return OpenAllocated(doc, path, {}, loadTree, 0, outCode);
}

int LoadDiscDocumentTree(ImageDocument* doc) {
  if (doc == nullptr || !doc->discDocument) return OPEN_UNRECOGNISED;
  doc->primaryDescriptorIndex = -1;
  doc->jolietDescriptorIndex = -1;
  doc->bootRecordIndex = -1;
  doc->ownsTree = 1;
  if (ProbeFileSystem(doc, DOC_KIND_ISO) != 0) return OPEN_UNRECOGNISED;
  // A disc with an ISO 9660 volume is read by that tree, whose files are single extents: a
  // further session of the disc refers to them where they lie.
  if (doc->hasPrimaryDescriptor && doc->primaryDescriptorValid == 1) {
    const auto loaders = GetFileSystemLoaders();
    for (size_t i = 0; i < loaders.size(); ++i) {
      if (loaders[i].flags & FS_LOADER_DESCRIPTOR_FALLBACK) doc->fileSystemLoader = static_cast<int>(i);
    }
  }
  return LoadTree(doc);
}
