#include "operations/open_image_file.h"

#include "containers/archive/archive_document.h"
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "operations/console_output.h"
#include "operations/passwords.h"
#include "operations/volumes.h"
#include "platform/file_io.h"

OtherKindOpeners g_otherKindOpeners;
void (*g_addRecentFile)(std::u16string_view path) = nullptr;
void (*g_clearRecentFiles)() = nullptr;

namespace {

constexpr int kArchiveWrongPassword = 18;

ImageDocument* OpenAsArchive(std::u16string_view image, bool deferFolderReads, int* code) {
  for (;;) {
    ImageDocument* document = OpenArchiveDocument(image, ARCHIVE_OPEN_TREE, 0, code, deferFolderReads);
    if (document != nullptr || *code != kArchiveWrongPassword) return document;
    // The archive's open failed on its password: another try is offered.
    if (!AskTryPasswordAgain()) {
      *code = OPEN_CANCELLED;
      return nullptr;
    }
  }
}

ImageDocument* OpenOtherKinds(std::u16string_view image, bool deferFolderReads, int* code) {
  if (g_otherKindOpeners.openPartition != nullptr) {
    const FileHandle file = OpenFileRead(image);
    if (file == kNoFile) {
      ReportFileOpenError(image);
      *code = OPEN_CANCELLED;
      return nullptr;
    }
    ImageDocument* document = g_otherKindOpeners.openPartition(image, file, code);
    if (document != nullptr) return document;
    CloseHandleSafe(file);  // the document takes the handle over only when the open succeeds
    if (*code == OPEN_CANCELLED) return nullptr;
  }
  if (g_otherKindOpeners.openWim != nullptr) {
    const FileHandle file = OpenFileRead(image);
    if (file != kNoFile) {
      // The document takes the handle over only when the open succeeds.
      if (ImageDocument* document = g_otherKindOpeners.openWim(image, file, code)) return document;
      CloseHandleSafe(file);
      if (*code == OPEN_CANCELLED) return nullptr;  // declined, or refused with a message
    }
  }
  return OpenAsArchive(image, deferFolderReads, code);
}

// A character device (/dev/zero never ends), a pipe or a socket holds no image: the probes
// would read it without end, or a pipe only once. Refused at once as any file no reader
// recognises; a block device (a disc or a disk) is an image of a size of its own.
bool RefuseNonImageFile(std::u16string_view path) {
  const std::optional<platform::FileStat> stat = platform::StatPath(path);
  if (!stat || stat->type == platform::FileType::kRegular || stat->type == platform::FileType::kBlockDevice) return false;
  ReportImageOpenError(path, OPEN_UNRECOGNISED);
  return true;
}

}  // namespace

bool ResolveImageFile(std::u16string_view pathIn, std::u16string* imagePath, std::u16string* sheetPath, int* kind) {
  imagePath->clear();
  sheetPath->clear();
  *kind = 2;
  std::u16string path(pathIn);
  ConfirmMultiVolumeOpen(path);
  if (path.empty()) return false;
  {
    platform::UniqueFile probe(OpenFileRead(path));
    if (!probe) {
      ReportFileOpenError(path);
      return false;
    }
  }
  if (RefuseNonImageFile(path)) return false;
  std::u16string unopened;
  if (DiscLayout* layout = LoadDiscLayoutFromSheet(path, &unopened)) {
    *sheetPath = path;
    *imagePath = layout->imagePath;
    FreeDiscLayout(layout);
    *kind = 1;
    return !imagePath->empty() && !RefuseNonImageFile(*imagePath);
  }
  if (!unopened.empty()) {
    // A CUE sheet whose image file is missing: the file it names is what the user must find.
    // The second attempt leaves the system's reason for the report.
    platform::UniqueFile again(OpenFileRead(unopened));
    if (!again) {
      ReportFileOpenError(unopened);
      return false;
    }
  }
  *sheetPath = FindCompanionSheet(path);
  *imagePath = path;
  return true;
}

ImageDocument* OpenImageFile(std::u16string_view path, int addToRecent, int tryOtherKinds, int archiveHandler,
                             bool deferFolderReads) {
  ClearStatusText();
  std::u16string image;
  std::u16string sheet;
  int kind = 2;
  if (!ResolveImageFile(path, &image, &sheet, &kind)) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return nullptr;
  }
  int code = OPEN_UNRECOGNISED;
  ImageDocument* document = nullptr;
  if (archiveHandler == 0) {
    const FileHandle file = OpenFileRead(image);
    if (file == kNoFile) {
      ReportFileOpenError(image);
      g_lastErrorCode = ERR_OPEN_FAILED;
      return nullptr;
    }
    document = OpenImageDocument(image, sheet, file, deferFolderReads ? kLoadTreeDeferred : 1, kind == 1 ? 1 : 0, &code);
  }
  if (document == nullptr && (code == OPEN_OK || code == OPEN_UNRECOGNISED)) {
    if (tryOtherKinds == 0 && archiveHandler == 0) {
      if (code == OPEN_UNRECOGNISED) {
        ReportFileOpenError(image, GetLangString(32102, u"Please select a valid disc image file."));
        code = OPEN_CANCELLED;
      }
    } else {
      document = OpenOtherKinds(image, deferFolderReads, &code);
    }
  }
  if (document == nullptr) {
    if (code != OPEN_CANCELLED) ReportImageOpenError(image, code);
    g_lastErrorCode = ERR_OPEN_FAILED;
    return nullptr;
  }
  if (document->kind == DOC_KIND_UNKNOWN) {
    FreeImageDocument(document);
    g_lastErrorCode = ERR_OPEN_FAILED;
    return nullptr;
  }
  if (addToRecent != 0 && g_addRecentFile != nullptr) g_addRecentFile(kind == 1 ? sheet : image);
  return document;
}
