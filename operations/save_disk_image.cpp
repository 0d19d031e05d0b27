#include "operations/save_disk_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/partitions.h"
#include "core/prompts.h"
#include "core/temp_files.h"
#include "operations/job_runner.h"
#include "operations/output_files.h"

namespace {

constexpr int kSectorBytes = 512;
constexpr int kSectorsPerChunk = 2048;  // 1 MiB a read and a write

// Copies the disk into the document's output file: the 512-byte sectors through the volume's
// cache, then the bytes of a last partial sector from the file as they are.
int CopyDiskJob(ProgressCallbacks* callbacks) {
  ImageDocument* doc = callbacks != nullptr && callbacks->document.load() != nullptr ? callbacks->document.load()
                                                                                     : g_currentDocument;
  if (doc == nullptr || doc->outputFile == kNoFile) return 0;
  const uint64_t size = DiskSizeBytes(doc);
  const uint64_t sectors = size / kSectorBytes;
  CallReset(callbacks);
  CallSetTotal(callbacks, size);
  std::vector<uint8_t> buffer(static_cast<size_t>(kSectorsPerChunk) * kSectorBytes);
  for (uint64_t at = 0; at < sectors;) {
    if (CheckJobCancelled(callbacks) == 0) return 0;
    const int count = static_cast<int>(std::min<uint64_t>(kSectorsPerChunk, sectors - at));
    const size_t bytes = static_cast<size_t>(count) * kSectorBytes;
    if (ReadDiskSectors(doc, static_cast<int64_t>(at), buffer.data(), count) != count) {
      if (g_lastErrorCode.load() == ERR_NONE) {
        ShowFileError(doc->imagePath);
        g_lastErrorCode = ERR_IMAGE_READ_FAILED;
      }
      return 0;
    }
    if (WriteAt(doc->outputFile, buffer.data(), at * kSectorBytes, bytes) != static_cast<int64_t>(bytes)) {
      ShowFileError(doc->outputPath);
      g_lastErrorCode = ERR_WRITE_FAILED;
      return 0;
    }
    at += static_cast<uint64_t>(count);
    CallAddDone(callbacks, bytes);
  }
  const size_t tail = static_cast<size_t>(size % kSectorBytes);
  if (tail != 0) {
    const uint64_t offset = sectors * kSectorBytes;
    if (!ReadDiskFileBytes(doc, buffer.data(), offset, tail) ||
        WriteAt(doc->outputFile, buffer.data(), offset, tail) != static_cast<int64_t>(tail)) {
      ShowFileError(doc->outputPath);
      g_lastErrorCode = ERR_WRITE_FAILED;
      return 0;
    }
    CallAddDone(callbacks, tail);
  }
  CallFinished(callbacks, 0);
  return 1;
}

}  // namespace

bool CanRewriteDiskImage(const ImageDocument* doc) {
  return doc != nullptr && doc->kind == DOC_KIND_PARTITION && doc->fatVolume != nullptr && IsPlainDiskFile(doc);
}

int RewriteDiskImage(ImageDocument* doc, std::u16string_view path) {
  if (!CanRewriteDiskImage(doc)) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    return -1;
  }
  ClearStatusText();
  // Written under a hidden name beside the image, which replaces it only once complete; the
  // document keeps reading the old contents through its open handle after the rename.
  BeginOutput();
  doc->outputFile = CreateOutputPart(path);
  if (doc->outputFile == kNoFile) {
    ShowFileError(path);
    (void)EndOutput(false);
    g_lastErrorCode = ERR_OPEN_FAILED;
    return -1;
  }
  // The new file keeps the permissions of the one it replaces.
  if (const auto old = platform::StatPath(path)) ::fchmod(doc->outputFile, old->mode & 07777);
  doc->outputPath = std::u16string(path);
  g_lastErrorCode = ERR_NONE;
  RunOperationJob(CopyDiskJob, doc, JOB_MODE_CREATE_ARCHIVE, GetLangString(1370, u"Creating archive") + u"... ");
  bool ok = g_lastErrorCode.load() == ERR_NONE;
  if (ok && !platform::Flush(doc->outputFile)) {
    ShowFileError(path);
    g_lastErrorCode = ERR_WRITE_FAILED;
    ok = false;
  }
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  if (!EndOutput(ok) && ok) {
    ShowFileError(path);
    g_lastErrorCode = ERR_WRITE_FAILED;
    ok = false;
  }
  if (!ok) {
    if (g_lastErrorCode.load() == ERR_NONE) g_lastErrorCode = ERR_CANCELLED;
    doc->outputPath.clear();
    return -1;
  }
  doc->outputPath = std::u16string(path);
  return 0;
}
