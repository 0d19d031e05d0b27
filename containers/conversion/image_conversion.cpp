// The image conversion engine: opens the source as a second document, refuses what cannot be
// converted (Video CD, audio CD, mixed mode, more than one track, a target of the source's own
// kind), creates the output and copies the 2048-byte sectors in steps of 64 through the target's
// row of the format table (ISO, raw BIN with its CUE sheet afterwards, XDI, or DAA for a disc
// with no tree to build from). "The same file"
// means the same device and inode. Every file the output consists of is written under a hidden
// name and renamed only when the whole output is complete (core/files.h, BeginOutput), so a
// conversion that fails, is cancelled or is killed leaves nothing behind.
#include "containers/conversion/image_conversion.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_volumes.h"
#include "containers/volume_set_check.h"
#include "containers/xdi/xdi_context.h"
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/left_out_entries.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "platform/utf.h"

ConversionState g_conversion;
std::vector<uint64_t> g_edcErrors;

namespace {

ConversionHooks g_hooks;
std::mutex g_edcErrorsLock;
constexpr int kStepSectors = 64;
constexpr int kOpenTryOtherKinds = 2;  // archives and other kinds too

ConversionTreeEdits g_treeEdits;

void Inform(std::u16string_view text) { AppMessageBox(text, MB_ICONINFORMATION); }

// A copy of the source's sectors keeps its names and label as they are: edits asked for are
// refused, not dropped.
void RefuseTreeEdits(std::u16string_view switches) {
  std::u16string text = GetLangString(0, u"The image is copied sector by sector, which keeps its names and label: ");
  text += switches;
  text += GetLangString(0, u" cannot be applied.");
  Inform(text);
  g_lastErrorCode = ERR_OPEN_FAILED;
}

// Ends the output of the conversion; a rename that failed is the conversion's failure.
void EndConversionOutput() {
  ConversionState& c = g_conversion;
  if (!EndOutput(c.result == 0 || c.keepIncompleteOutput)) {
    ShowFileError(c.destinationPath);
    c.result = -1;
  }
}

bool IsUnconvertible(const ImageDocument* doc) {
  if (doc->videoCdKind != 0 || doc->kind == DOC_KIND_AUDIO || doc->isMixedMode != 0) return true;
  return doc->discLayout != nullptr && doc->discLayout->trackCount > 1;
}

// Archives, WIM images, the file systems of disk partitions and volumes without an ISO 9660
// part (HFS, HFS+, UDF alone, XBOX, the VLRFSVOL volume of a KVF archive) are not the sectors of
// an ISO image that a copy would keep: they are built into an image from their tree, whose
// files are read through the document's entry reader. (A Wii disc has no tree to build from.)
bool IsBuiltFromTree(const ImageDocument* doc) {
  if (doc->kind == DOC_KIND_ARCHIVE || doc->kind == DOC_KIND_WIM || doc->kind == DOC_KIND_PARTITION) return true;
  return doc->rootFolder != nullptr && doc->primaryDescriptorValid == 0 && doc->isWii == 0 && !IsUnconvertible(doc);
}

// The sectors to copy: the image's, or more when its volume declares more than the file holds
// (a truncated image, a BIN cut short under its CUE sheet too), so that the missing end is
// read, and refused or accepted as the reader asks, instead of being left out silently.
uint64_t SectorCountOf(const ImageDocument* doc) {
  if (doc->layoutSectorCount > 0) return static_cast<uint64_t>(doc->layoutSectorCount);
  const int32_t declared = doc->primaryDescriptorValid ? doc->volumeSpaceSize : 0;
  return static_cast<uint64_t>(std::max({doc->sectorCount, declared, 0}));
}

std::u16string SourceFirstVolume(const ImageDocument* doc) {
  if (doc->daaReader != nullptr && doc->daaReader->volumes.split) return GetDaaFirstVolumeName(doc->imagePath);
  if (doc->xdiReader != nullptr && doc->xdiReader->multiVolume) return GetXdiFirstVolumeName(doc->imagePath);
  return {};
}

platform::FileHandle CreateOutput(std::u16string_view path) {
  if (g_hooks.createOutputFile != nullptr) return g_hooks.createOutputFile(path);
  return CreateOutputPart(path);
}

// An archive (or another document built from its tree) is not copied but built into an image (with its own progress, on this thread);
// the build's result is the conversion's, and a failed build leaves no output (the saver
// removes what it wrote). The build writes the CUE sheet of a BIN target itself.
void BuildImageFromArchive() {
  ConversionState& c = g_conversion;
  ImageDocument* doc = c.sourceDocument;
  c.reportArmed = 1;
  if (g_hooks.buildImage == nullptr) {
    ReportUnconvertibleImage(doc);
  } else if (CheckConversionTarget(doc) != 0) {
    if (g_hooks.buildImage(doc, c.destinationPath, c.targetFormat) == 0) {
      c.result = 0;
    } else {
      c.keepIncompleteOutput = g_lastErrorCode.load() == ERR_ENTRIES_NOT_WRITTEN;
    }
  }
  FreeImageDocument(doc);
  c.sourceDocument = nullptr;
}

// The path of a file of the tree whose data lie in sectors [first, first + count) of the image;
// empty when none does (a directory, a gap) or the tree is too large to search.
std::u16string FileInSectors(ImageDocument* doc, int64_t first, int count) {
  constexpr int kMaxVisits = 1 << 20;
  std::vector<TreeFolder*> pending;
  if (doc->rootFolder != nullptr) pending.push_back(doc->rootFolder);
  int visits = 0;
  while (!pending.empty() && visits < kMaxVisits) {
    TreeFolder* folder = pending.back();
    pending.pop_back();
    for (TreeEntry* e = folder->firstEntry; e != nullptr && ++visits < kMaxVisits; e = e->nextEntry) {
      if (e->folder != nullptr || e->IsDotEntry() || e->lba == 0 || e->size == 0) continue;
      const int64_t start = e->lba;
      const int64_t end = start + static_cast<int64_t>((e->size + 2047) / 2048);
      if (start < first + count && first < end) {
        std::u16string path = LeftOutFolderPath(doc, folder);
        return (path.empty() ? path : path + u"/") + std::u16string(e->name);
      }
    }
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr && ++visits < kMaxVisits; sub = sub->nextSibling) {
      if (sub != folder) pending.push_back(sub);
    }
  }
  return {};
}

// A copy that cannot read its source's sectors keeps nothing; the message says which file of the
// image sits on them, so the user knows what the damage costs.
void ReportUnreadableSectors(ImageDocument* doc, int64_t first, int count) {
  const std::u16string file = FileInSectors(doc, first, count);
  if (file.empty()) return;
  ConsoleEndLine();
  AppMessageBox(doc->imagePath + u"\r\n\r\n" + GetLangString(0, u"The sectors that could not be read hold the file") +
                    u" " + EscapeControlCharacters(file) + u".",
                MB_ICONERROR);
}

}  // namespace

void SetConversionHooks(const ConversionHooks& hooks) { g_hooks = hooks; }

void SetConversionTreeEdits(ConversionTreeEdits edits) { g_treeEdits = std::move(edits); }

bool IsSameConversionFile(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  const auto sa = platform::StatPath(a);
  const auto sb = platform::StatPath(b);
  return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

void ClearEdcErrors() {
  std::lock_guard<std::mutex> hold(g_edcErrorsLock);
  g_edcErrors.clear();
}

void BeginEdcCheck(ImageDocument* document) {
  ClearEdcErrors();
  document->checkRawReads = 1;
  // Archive writers read the source on the library's threads.
  g_edcMismatchSink = [](uint64_t offset) {
    std::lock_guard<std::mutex> hold(g_edcErrorsLock);
    g_edcErrors.push_back(offset);
  };
}

void EndEdcCheck(ImageDocument* document, bool completed) {
  g_edcMismatchSink = nullptr;
  if (completed) ReportEdcErrors(document);
  ClearEdcErrors();
  document->checkRawReads = 0;
}

std::u16string FormatEdcErrorReport(const std::vector<uint64_t>& offsets) {
  char line[128];
  std::snprintf(line, sizeof line, "%d EDC error(s) detected!\r\n\r\n", static_cast<int>(offsets.size()));
  std::u16string text = platform::Utf8ToUtf16(line);
  const size_t shown = std::min<size_t>(offsets.size(), 16);
  for (size_t i = 0; i < shown; ++i) {
    // Offsets beyond 4 GB keep all their digits.
    std::snprintf(line, sizeof line, "%d:  sector offset 0x%08llx        \r\n", static_cast<int>(i + 1),
                  static_cast<unsigned long long>(offsets[i]));
    text += platform::Utf8ToUtf16(line);
  }
  if (offsets.size() > 16) text += u"...";
  return text;
}

void ReportEdcErrors(ImageDocument* document) {
  if (document == nullptr || document->checkRawReads == 0 || g_edcErrors.empty()) return;
  // A writer may read a sector twice (duplicate search, then the copy): each is one error.
  std::sort(g_edcErrors.begin(), g_edcErrors.end());
  g_edcErrors.erase(std::unique(g_edcErrors.begin(), g_edcErrors.end()), g_edcErrors.end());
  Inform(FormatEdcErrorReport(g_edcErrors));
  ClearEdcErrors();
  document->checkRawReads = 0;
}

void ReportUnconvertibleImage(ImageDocument* document) {
  if (!g_conversion.reportArmed) return;
  g_conversion.reportArmed = 0;
  ShowUnconvertibleImage(document);
}

void ShowUnconvertibleImage(const ImageDocument* document) {
  std::u16string text;
  if (!document->imagePath.empty()) text = document->imagePath + u"\r\n\r\n";
  if (document->videoCdKind != 0) {
    text += GetLangString(2410, u"This is a Video CD image file, and can not be converted.");
  } else if (document->kind == DOC_KIND_AUDIO) {
    text += GetLangString(2420, u"This is an Audio CD image file, and can not be converted.");
  } else {
    text += GetLangString(2430, u"This image file can not be converted.");
  }
  if (document->isWii != 0) {
    text += u"\r\n" + GetLangString(0, u"A Wii disc holds no files this program reads: only a conversion into an "
                                        u"image of its sectors keeps it.");
  }
  AppMessageBox(text, MB_ICONERROR);
  g_lastErrorCode = 1;
}

int CheckConversionTarget(ImageDocument* document) {
  const auto fail = [](std::u16string_view text) {
    Inform(text);
    g_lastErrorCode = 2;
    return 0;
  };
  const int target = g_conversion.targetFormat;
  // An image built from the document's files is new whatever container the source had; so is
  // the image unpacked from the compressed stream or archive that holds it.
  const bool ownFile = document->byteSource == nullptr;
  if (target == document->kind && target != DOC_KIND_XDI && ownFile && !IsBuiltFromTree(document)) {
    return fail(GetLangString(2440, u"The type of the source and destination image file is identical. No conversion is needed."));
  }
  if (g_hooks.applySettings != nullptr) {
    g_hooks.applySettings(document, g_conversion.settings);
  } else if (g_conversion.settings == nullptr) {
    document->saveOptions.splitIntoVolumes = 0;
    document->savePassword = PasswordField{};
    document->archiveComment.clear();
  }
  const bool split = target == DOC_KIND_XDI && document->saveOptions.splitIntoVolumes != 0;
  std::u16string destination = g_conversion.destinationPath;
  const std::u16string sourceFirst = SourceFirstVolume(document);
  if (!sourceFirst.empty() || split) {
    const std::u16string a = sourceFirst.empty() ? document->imagePath : sourceFirst;
    const std::u16string b = split ? MakeXdiMultiVolumeName(destination) : destination;
    if (IsSameConversionFile(a, b)) {
      return fail(GetLangString(820, u"The source file or destination file is a multi-volume archive. You must save to a different file name."));
    }
  }
  // Every volume of a split source must be at hand before anything is written.
  if (!AllSetVolumesOrAsk(document)) {
    // The user saw the missing volumes and gave up: nothing more to say.
    g_lastErrorCode = ERR_CANCELLED;
    return 0;
  }
  if (split) {
    destination = MakeXdiMultiVolumeName(destination);
  } else if (IsSameConversionFile(document->imagePath, destination)) {
    return fail(GetLangString(2380, u"The source file name and destination file name can not be same."));
  }
  g_conversion.destinationPath = destination;
  document->outputPath = destination;
  return 1;
}

int ConvertImageJob(ProgressCallbacks* callbacks) {
  if (callbacks != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ConversionState& c = g_conversion;
  ImageDocument* doc = c.sourceDocument;
  if (callbacks != nullptr) callbacks->document = doc;
  g_modalBusy = 1;
  BeginOutput();
  BeginEdcCheck(doc);
  c.reportArmed = 1;
  doc->truncationAccepted = 0;
  bool copied = false;
  if (IsUnconvertible(doc) || IsBuiltFromTree(doc)) {
    // Those are built into an image by RunImageConversion before any job runs.
    ReportUnconvertibleImage(doc);
  } else if (CheckConversionTarget(doc) != 0) {
    doc->outputFile = CreateOutput(c.destinationPath);
    g_modalBusy = 0;
    if (doc->outputFile != kNoFile) {
      c.outputFile = doc->outputFile;
      CallSetItem(callbacks, c.destinationPath);
      doc->outputFormat = c.targetFormat;
      const uint64_t total = SectorCountOf(doc);
      CallSetTotal(callbacks, total * 2048);
      if (callbacks == nullptr && g_consoleMode.load()) {
        ConsoleProgressBegin(u"Converting from " + c.sourcePath + u" to " + c.destinationPath, total * 2048);
      }
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStepSectors * 2048]);
      uint64_t done = 0;
      while (buffer && done < total) {
        if (CheckJobCancelled(callbacks) == 0 || g_lastErrorCode.load() != 0) break;
        const int n = static_cast<int>(std::min<uint64_t>(kStepSectors, total - done));
        if (ReadImageSectors(doc, static_cast<int64_t>(done), buffer.get(), n) != n) {
          if (g_lastErrorCode.load() == ERR_IMAGE_READ_FAILED) ReportUnreadableSectors(doc, static_cast<int64_t>(done), n);
          break;
        }
        if (WriteImageSectors(doc, static_cast<int64_t>(done), buffer.get(), n) != n) break;
        done += static_cast<uint64_t>(n);
        CallAddDone(callbacks, static_cast<uint64_t>(n) * 2048);
        if (callbacks == nullptr && g_consoleMode.load()) ConsoleProgressAdd(static_cast<uint64_t>(n) * 2048);
        if (doc->saveOptions.splitIntoVolumes && doc->xdiWriter != nullptr) {
          CallSetItem(callbacks, GetCurrentXdiVolumeName(doc->xdiWriter));
        }
      }
      copied = buffer && done == total && total > 0;
      if (copied && !platform::Flush(doc->outputFile)) copied = false;
      CloseHandleSafe(doc->outputFile);
      doc->outputFile = kNoFile;
      if (copied) {
        if (callbacks == nullptr && g_consoleMode.load()) {
          ConsoleProgressEnd();
          ConsolePrintString(std::u16string(u"\r\n"));
        }
        c.result = 0;
      }
    }
  }
  g_modalBusy = 0;
  EndEdcCheck(doc, copied);
  if (callbacks != nullptr) callbacks->document = nullptr;
  EndConversionOutput();
  FreeImageDocument(doc);
  c.sourceDocument = nullptr;
  CallFinished(callbacks, c.result == 0 ? 0 : -1);
  return 0;
}

int RunImageConversion(int operation, std::u16string_view caption, std::u16string_view sourcePath,
                       std::u16string_view destinationPath, int spare, int targetFormat, const void* settings) {
  ConversionState& c = g_conversion;
  c = ConversionState{};
  c.settings = settings;
  c.operation = operation;
  c.targetFormat = targetFormat;
  c.spare = spare;
  c.sourcePath = std::u16string(sourcePath);
  c.destinationPath = std::u16string(destinationPath);
  g_lastErrorCode = 0;
  CreateDirectoryPath(nullptr, c.destinationPath);
  ClearStatusText();
  // The image and its CUE sheet appear together.
  BeginOutput();
  bool builtFromArchive = false;
  const ConversionTreeEdits edits = std::exchange(g_treeEdits, {});
  if (g_lastErrorCode.load() == 0) {
    c.sourceDocument = OpenImageFile(c.sourcePath, kOpenTryOtherKinds);
    const bool fromTree = c.sourceDocument != nullptr && IsBuiltFromTree(c.sourceDocument);
    if (c.sourceDocument != nullptr && edits.apply && (!fromTree || !edits.apply(c.sourceDocument))) {
      if (!fromTree) RefuseTreeEdits(edits.switches);
      FreeImageDocument(c.sourceDocument);
      c.sourceDocument = nullptr;
    } else if (fromTree) {
      builtFromArchive = true;
      BuildImageFromArchive();
    } else if (c.sourceDocument != nullptr && !LearnImageFileSize(c.sourceDocument)) {
      // An image read from a compressed stream is copied whole, whatever its volume claims: its
      // size is learned first, outside the job (the unpacking shows its own progress).
      FreeImageDocument(c.sourceDocument);
      c.sourceDocument = nullptr;
    } else if (c.sourceDocument != nullptr) {
      if (g_consoleMode.load() || g_hooks.runJob == nullptr) {
        ConvertImageJob(nullptr);
      } else {
        g_hooks.runJob(&ConvertImageJob, c.sourceDocument, operation, caption);
      }
    }
  }
  if (c.result == 0 && targetFormat == DOC_KIND_BIN && !builtFromArchive) {
    // The sheet describes a raw Mode 1 image of the copied sectors.
    ImageDocument* sheetDoc = AllocImageDocument();
    if (sheetDoc == nullptr || WriteCueSheet(c.destinationPath, sheetDoc) != 0) c.result = -1;
    FreeImageDocument(sheetDoc);
  }
  EndConversionOutput();
  const int result = c.result == 0 ? 0 : -1;
  c.sourcePath.clear();
  c.destinationPath.clear();
  return result;
}
