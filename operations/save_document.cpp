#include "operations/save_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/archive_update.h"
#include "containers/archive/extraction_worker.h"
#include "containers/conversion/image_conversion.h"
#include "containers/daa/daa_volumes.h"
#include "containers/kvf/kvf_context.h"
#include "containers/xdi/xdi_context.h"
#include "core/cue_sheet.h"
#include "core/document_edit.h"
#include "core/document_names.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/unwritten_entries.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/vcd/video_cd.h"
#include "filesystems/iso9660/image_writer.h"
#include "filesystems/iso9660/rock_ridge_question.h"
#include "filesystems/iso9660/volume_descriptors.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"
#include "operations/command_line.h"
#include "operations/extraction_engine.h"
#include "operations/job_runner.h"
#include "operations/output_files.h"
#include "operations/passwords.h"
#include "operations/save_disk_image.h"
#include "platform/last_error.h"
#include "platform/utf.h"

std::u16string g_outputImagePath;
int g_savingOverSource = 0;
int g_nameChangeAll = 0;

namespace {

bool IsContainerRow(int kind) { return kind == DOC_KIND_DAA || kind == DOC_KIND_KVF || kind == DOC_KIND_XDI; }

// Rows that no writer exists for are written as a plain ISO image, as NRG names always were.
int ImageKindForRow(int kind) {
  if (kind == -1 || kind == DOC_KIND_NRG) return DOC_KIND_ISO;
  if (kind >= 0 && kind < g_imageFormatCount && g_imageFormats[kind].write == nullptr && !IsContainerRow(kind)) {
    return DOC_KIND_ISO;
  }
  return kind;
}

bool OutputKindWritable(int kind) {
  if (kind == DOC_KIND_ARCHIVE) return true;
  return kind >= 0 && kind < g_imageFormatCount && g_imageFormats[kind].write != nullptr;
}

int Fail() {
  g_lastErrorCode = ERR_OPEN_FAILED;
  return -1;
}

// A save that starts over without a file it could not read has named the rest already.
bool g_leftOutNamed = false;

// What the document's readers left out of its tree (a folder that could not be read, names no
// file may have, items nested too deeply) cannot be in the output. Each is named as the job
// begins, in the progress window's messages or on the console; the rest is written.
void NameLeftOutEntries() {
  ImageDocument* document = g_currentDocument;
  if (g_leftOutNamed || document == nullptr || document->rootFolder == nullptr) return;
  g_leftOutNamed = true;
  ReportLeftOutEntries(document, document->rootFolder);
}

// Entries taken out between two starts of the output (path, reason), named as the next start
// begins: its progress window shows them with the rest.
std::vector<std::pair<std::u16string, std::u16string>> g_namedAtNextStart;

void NameEntriesTakenOut() {
  for (const auto& [path, reason] : std::exchange(g_namedAtNextStart, {})) ReportUnwrittenEntry(path, reason);
}

int SaveArchiveJob(ProgressCallbacks* callbacks) {
  NameLeftOutEntries();
  NameEntriesTakenOut();
  return UpdateArchive(callbacks);
}

int SaveImageJob(ProgressCallbacks* callbacks) {
  NameLeftOutEntries();
  NameEntriesTakenOut();
  // A KVF archive carries the tree as a VLRFSVOL volume.
  const bool kvf = g_currentDocument != nullptr && g_currentDocument->outputFormat == DOC_KIND_KVF;
  const int result = kvf ? WriteVlrfsVolumes(callbacks) : BuildImageJob(callbacks);
  if (result != 0 && g_lastErrorCode.load() == ERR_NONE) g_saveResult = 0;
  return result;
}

// A save that stopped after its output was begun: nothing of it is left under its final names,
// but the volumes of a paused set had been named early and are taken back now. The user is told
// which, whenever the save was cancelled or took volumes back; a failure otherwise has said why.
void ReportUnfinishedOutput(std::u16string_view target, bool cancelled) {
  const std::vector<WithdrawnOutputPart> withdrawn = TakeWithdrawnOutputParts();
  if (!cancelled && withdrawn.empty()) return;
  std::u16string removed, restored, kept;
  for (const WithdrawnOutputPart& part : withdrawn) {
    if (part.error == 0) {
      (part.restored ? restored : removed) += u"\r\n" + part.path;
      continue;
    }
    SetLastErrorText(nullptr);
    platform::SetLastSystemError(part.error);
    kept += u"\r\n" + part.path + u": " + GetLastErrorText();
  }
  std::u16string text = std::u16string(target) + u"\r\n\r\n" +
                        (cancelled ? GetLangString(0, u"The save was cancelled")
                                   : GetLangString(0, u"The save did not complete"));
  if (withdrawn.empty()) {
    text += GetLangString(0, u"; nothing was written.");
  } else {
    text += GetLangString(0, u". A volume set does not open without all of its volumes.");
    const auto add = [&text](std::u16string_view heading, const std::u16string& names) {
      if (!names.empty()) text += u"\r\n\r\n" + GetLangString(0, heading) + names;
    };
    add(u"The volumes written so far were removed:", removed);
    add(u"The volumes written so far were removed, and the files they had replaced are back:", restored);
    add(u"These volumes do not open and could not be removed (moved, replaced or taken away meanwhile):", kept);
  }
  AppMessageBox(text, cancelled && kept.empty() ? MB_ICONINFORMATION : MB_ICONERROR);
  SetLastErrorText(nullptr);
}

// Files taken out of one save because their data could not be read; each costs a new start of
// the output, so a source that fails everywhere ends the save instead.
constexpr int kMaxUnreadableFiles = 64;

void RunSaveJob(ImageDocument* document, int kind, bool archiveVolumes) {
  const std::u16string caption = GetLangString(1370, u"Creating archive") + u"... ";
  if (kind == DOC_KIND_ARCHIVE) {
    // A size kept from an earlier split must not split an output that is not to be split.
    const uint64_t keptSize = document->saveOptions.volumeSize;
    if (!archiveVolumes) document->saveOptions.volumeSize = 0;
    RunOperationJob(SaveArchiveJob, document, JOB_MODE_CREATE_ARCHIVE, caption);
    document->saveOptions.volumeSize = keptSize;
  } else {
    RunOperationJob(SaveImageJob, document, JOB_MODE_CREATE_ARCHIVE, caption);
  }
}

// The file leaves the tree (and the views) and is kept among what the readers left out: a later
// save or extraction names it again rather than writing the document without it in silence.
void LeaveOutUnreadableFile(ImageDocument* document, TreeEntry* entry) {
  TreeFolder* folder = entry->parentFolder;
  NoteLeftOutEntry(document, folder, entry->name, LeftOutReason::kFileUnreadable);
  UpdateViewsForEntry(document, folder, entry, 0);
  DeleteEntry(document, entry);
}

// The entries whose archive items were found damaged on the way (a solid block is decoded
// whole) leave with the one that stopped the output, rather than costing a new start each; each
// is named with the archive's verdict as the next start begins.
void LeaveOutDamagedArchiveItems(ImageDocument* document) {
  for (const DamagedItemEntry& found : EntriesOfDamagedItems(document)) {
    g_namedAtNextStart.emplace_back(UnwrittenTreeEntryPath(document, found.entry), found.verdict);
    LeaveOutUnreadableFile(document, found.entry);
  }
}

// After a password that did not decode the document's data: true when the user tries another one
// (asked at once when the output is to be written with the archive's own password, else when the
// data are read again).
bool TryAnotherPassword(ImageDocument* document) {
  return AskTryPasswordAgain() && EnsureSavePassword(document) != 0;
}

// Everything written so far goes; the file of a single output is made again (its replacement
// was agreed to already). The job makes the files of a volume set itself.
bool RestartOutput(ImageDocument* document, const std::u16string& target, const std::u16string& replaced,
                   bool archiveVolumes) {
  if (document->outputFile != kNoFile) {
    CloseHandleSafe(document->outputFile);
    document->outputFile = kNoFile;
  }
  EndOutput(false);
  // Volumes named early are written again by the new start: their removal is no news to report.
  TakeWithdrawnOutputParts();
  BeginOutput();
  g_lastErrorCode = ERR_NONE;
  g_saveResult = -1;
  ClearStatusText();
  if (archiveVolumes) return true;
  document->outputFile = CreateOutputPart(target);
  if (document->outputFile == kNoFile) {
    ShowFileError(target);
    g_lastErrorCode = ERR_WRITE_FAILED;
    return false;
  }
  if (!replaced.empty()) {
    if (const auto old = platform::StatPath(replaced)) ::fchmod(document->outputFile, old->mode & 07777);
  }
  return true;
}

}  // namespace

namespace {

// The archive library's name of the document's archive format, lower case ("zip", "7z", "tar").
std::u16string ArchiveFormatOf(const ImageDocument* doc) {
  std::u16string name = g_archiveFormatName != nullptr ? g_archiveFormatName(doc) : std::u16string();
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

// What the image writer cannot write again: file systems other than ISO 9660, Joliet and UDF,
// disk containers, and audio tracks (it writes one data track).
bool HoldsWhatTheWriterDrops(const ImageDocument* doc) {
  return doc->fatVolume != nullptr || doc->ntfsVolume != nullptr || doc->ext2Volume != nullptr ||
         doc->hfsVolume != nullptr || doc->hfsPlusVolume != nullptr || doc->wimState != nullptr || doc->isXbox != 0 ||
         doc->vhdState != nullptr || doc->vmdkState != nullptr || doc->vdiState != nullptr ||
         doc->blockMap != nullptr || doc->isMixedMode != 0;
}

bool WritesSourceFormat(const ImageDocument* doc, int writtenKind, int writtenSubKind) {
  if (doc->kind == DOC_KIND_ARCHIVE) {
    if (writtenKind != DOC_KIND_ARCHIVE) return false;
    const std::u16string format = ArchiveFormatOf(doc);
    return (writtenSubKind == 1 && format == u"zip") || (writtenSubKind == 2 && format == u"7z");
  }
  const bool writable = doc->kind == DOC_KIND_ISO || doc->kind == DOC_KIND_BIN || IsContainerRow(doc->kind);
  // An image read from inside a compressed stream or an archive: the writers do not pack it.
  const bool ownFile = doc->byteSource == nullptr;
  return writable && ownFile && writtenKind == doc->kind && !HoldsWhatTheWriterDrops(doc);
}

std::u16string SourceFormatText(const ImageDocument* doc) {
  if (doc->fatVolume != nullptr) return GetLangString(0, u"a FAT disk image");
  if (doc->ntfsVolume != nullptr) return GetLangString(0, u"an NTFS disk image");
  if (doc->ext2Volume != nullptr) return GetLangString(0, u"an ext2/ext3 disk image");
  if (doc->hfsVolume != nullptr || doc->hfsPlusVolume != nullptr) return GetLangString(0, u"an HFS image");
  if (doc->isMixedMode != 0) return GetLangString(0, u"a disc image with audio tracks");
  if (doc->kind == DOC_KIND_ARCHIVE) {
    const std::u16string format = g_archiveFormatName != nullptr ? g_archiveFormatName(doc) : std::u16string();
    return GetLangString(0, u"an archive") + (format.empty() ? std::u16string() : u" (" + format + u")");
  }
  return GetLangString(0, u"an image") + u" (" + GetImageTypeName(doc).value_or(std::u16string()) + u")";
}

std::u16string WrittenFormatText(int kind, int subKind) {
  switch (kind) {
    case DOC_KIND_ARCHIVE: return subKind == 2 ? GetLangString(0, u"a 7z archive") : GetLangString(0, u"a zip archive");
    case DOC_KIND_BIN: return GetLangString(0, u"a BIN/CUE image");
    case DOC_KIND_DAA: return GetLangString(0, u"a DAA image");
    case DOC_KIND_KVF: return GetLangString(0, u"a KVF archive");
    case DOC_KIND_XDI: return GetLangString(0, u"an XDI image");
    default: return GetLangString(0, u"an ISO image");
  }
}

// Asked before the document's own file is replaced by another format: true for Yes. A console
// run has nobody to answer and keeps the file.
bool ConfirmFormatChange(const ImageDocument* doc, std::u16string_view path, int writtenKind, int writtenSubKind) {
  std::u16string text(path);
  text += u"\r\n\r\n" + GetLangString(0, u"This file is ") + SourceFormatText(doc) + u". ";
  text += GetLangString(0, u"Saved under its own name it is replaced by ") + WrittenFormatText(writtenKind, writtenSubKind);
  text += GetLangString(0, u", and what only its present format holds is lost.");
  text += u"\r\n\r\n" + GetLangString(0, u"Do you want to replace it?");
  return AppMessageBox(text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// Asks before an output built from the files of an image whose Rock Ridge names or links it
// would not carry, as the burn asks. No (or a question nobody could answer) writes nothing; the
// console run ends by saying so, since it would otherwise end on the question.
bool AcceptRockRidgeLossOnSave(ImageDocument* doc, std::u16string_view path) {
  if (iso9660::AcceptRockRidgeLoss(doc, false, GetLangString(0, u"Do you want to save it anyway?"))) return true;
  g_lastErrorCode = ERR_CANCELLED;
  if (g_consoleMode.load()) {
    NoteConsoleQuestionStop(EscapeControlCharacters(path) + u": " +
                            GetLangString(0, u"nothing was written: the image's Rock Ridge names and links would "
                                             u"change, which was not agreed to."));
  }
  return false;
}

int ExtensionSubKind(std::u16string_view path) { return GetLowerExtension(path) == u"7z" ? 2 : 1; }

}  // namespace

bool SavingOverSourceKeepsFormat(const ImageDocument* doc, std::u16string_view path) {
  if (doc == nullptr) return false;
  if (CanRewriteDiskImage(doc)) return true;
  int kind = FindFormatByExtension(GetLowerExtension(path));
  if (kind != DOC_KIND_ARCHIVE) kind = ImageKindForRow(kind);
  return WritesSourceFormat(doc, kind, ExtensionSubKind(path));
}

bool IsSameFile(std::u16string_view a, std::u16string_view b) {
  if (a.empty() || b.empty()) return false;
  const auto first = platform::StatPath(a);
  const auto second = platform::StatPath(b);
  return first && second && first->device == second->device && first->inode == second->inode;
}

int ResolveSaveTarget(std::u16string_view path, int outputKind, std::u16string* target, std::u16string* replaced) {
  ImageDocument* document = g_currentDocument;
  target->clear();
  replaced->clear();
  int kind = outputKind != -1 ? outputKind : FindFormatByExtension(GetLowerExtension(path));
  const bool split = document != nullptr && document->saveOptions.splitIntoVolumes != 0;
  if (kind != DOC_KIND_ARCHIVE) kind = ImageKindForRow(kind);
  if (split && kind != DOC_KIND_ARCHIVE && !IsContainerRow(kind)) {
    AppMessageBox(GetLangString(0, u"This output format cannot be written in volumes."), MB_ICONINFORMATION);
    return Fail();
  }
  if (!OutputKindWritable(kind)) {
    AppMessageBox(std::u16string(path) + u"\r\n\r\n" +
                      GetLangString(0, u"Saving in this format is not available."),
                  MB_ICONINFORMATION);
    return Fail();
  }
  // Volume sets are named after the target itself, so they are written in place.
  const bool archiveVolumes = (kind == DOC_KIND_ARCHIVE || IsContainerRow(kind)) && split &&
                              document->saveOptions.volumeSize != 0;
  const bool overSource = document != nullptr && IsSameFile(document->imagePath, path);
  const auto existing = platform::StatPath(path);
  const bool exists = existing.has_value();
  // The output is renamed over the target when complete: a folder, a pipe or a device there
  // would be lost to a file, or the rename fail after the whole output was written.
  if (exists && existing->type != platform::FileType::kRegular) {
    AppMessageBox(std::u16string(path) + u"\r\n\r\n" +
                      GetLangString(0, u"This is not a file: a save replaces only a file."),
                  MB_ICONERROR);
    return Fail();
  }
  if (archiveVolumes) {
    // The archive library names the volumes path.001, path.002, ...: a set that starts with the
    // document's own first volume would be written over the set being read.
    const std::u16string firstVolume = kind == DOC_KIND_ARCHIVE ? MakeVolumeName(path, 0) : std::u16string(path);
    if (CheckOutputLinks(firstVolume) == -1) return Fail();
    if (overSource || (document != nullptr && IsSameFile(document->imagePath, firstVolume))) {
      AppMessageBox(GetLangString(820, u"The source file or destination file is a multi-volume archive. You must "
                                       u"save to a different file name."),
                    MB_ICONINFORMATION);
      return Fail();
    }
    // Another set of that name is replaced whole (its later volumes go too), so it is asked for.
    if (platform::StatPath(firstVolume).has_value() &&
        ConfirmReplaceExistingFile(firstVolume) == -1) {
      return Fail();
    }
    *target = path;
    return kind;
  }
  if (CheckOutputLinks(path) == -1) return Fail();
  *target = path;
  if (!exists) return kind;
  // The output is written beside the file and renamed over it when complete.
  if (ConfirmReplaceExistingFile(path) == -1) return Fail();
  *replaced = path;
  if (overSource) g_savingOverSource = 1;
  return kind;
}

int SaveDocument(std::u16string_view pathIn, int outputKind) {
  ImageDocument* document = g_currentDocument;
  g_savingOverSource = 0;
  g_saveResult = -1;
  g_nameChangeAll = 0;
  if (document == nullptr) return Fail();
  document->outputFile = kNoFile;
  document->truncationAccepted = TRUNCATION_NOT_ASKED;
  document->criticalSectionReady = 1;

  const uint64_t cancelsBefore = JobCancelsSoFar();
  if (!EnsureSavePassword(document)) {
    ReportUnfinishedOutput(pathIn, JobCancelsSoFar() != cancelsBefore);
    return -1;
  }

  int kind = outputKind;
  int subKind = document->archiveSubKind;
  if (g_consoleMode.load() && g_commandState != nullptr) {
    kind = g_commandState->outputType;
    if (kind == kOutputTypeArchive) subKind = g_commandState->archiveSubKind;
  }
  std::u16string path(pathIn);
  const std::u16string extension = GetLowerExtension(path);
  if (kind == -1 && FindFormatByExtension(extension) == DOC_KIND_ARCHIVE) subKind = extension == u"7z" ? 2 : 1;
  if (kind == DOC_KIND_ARCHIVE && subKind != 1 && subKind != 2) subKind = extension == u"7z" ? 2 : 1;
  const int extensionKind = kind != -1 ? kind : FindFormatByExtension(extension);
  const bool splitting = document->saveOptions.splitIntoVolumes != 0 && document->saveOptions.volumeSize != 0;
  // An image format without volumes of its own (ISO, BIN, ...) is split as a KVF volume set
  // named after the path: name.iso.part01.kvf, name.iso.part02.kvf, ...
  const bool splitAsKvf = splitting && document->saveOptions.selfExtracting == 0 &&
                          extensionKind != DOC_KIND_ARCHIVE &&
                          !IsContainerRow(extensionKind);
  const bool kvfOutput = extensionKind == DOC_KIND_KVF || splitAsKvf;
  // The archive library refuses such a zip password only once the output is open and the
  // items are read; said here, nothing is asked or written first.
  const bool zipOutput = !kvfOutput && document->saveOptions.selfExtracting == 0 &&
                         extensionKind == DOC_KIND_ARCHIVE && subKind == 1;
  if (zipOutput && !ZipTakesSavePassword(document)) {
    AppMessageBox(GetLangString(0, u"The password of a zip archive can hold only ASCII characters (letters, "
                                   u"digits, blanks and punctuation)."),
                  MB_ICONINFORMATION);
    return Fail();
  }
  if (kvfOutput) {
    // A self-extracting KVF archive stays KVF; volume files are named name.part01.kvf ... (or
    // .part001 when 99 would not do).
    if (document->saveOptions.selfExtracting != 0) path = ReplaceFileExtension(path, u"exe", 1);
    if (document->saveOptions.splitIntoVolumes != 0 && document->saveOptions.volumeSize != 0) {
      TreeStats stats;
      if (document->rootFolder != nullptr) CollectTreeStats(document, document->rootFolder, &stats, 1);
      if (document->saveOptions.volumeNaming != 1) {
        document->saveOptions.volumeNaming =
            NeedsThreeDigitKvfVolumes(stats.totalBytes / 2048 + 1, document->saveOptions.volumeSize) ? 1 : 0;
      }
      if (BuildKvfVolumeName(path, 0, document->saveOptions.volumeNaming).empty()) {
        path = MakeKvfMultiVolumeName(path, document->saveOptions.volumeNaming);
      }
    }
    if (splitAsKvf && g_consoleMode.load()) {
      // The user named an image; what appears is a set of KVF archives under other names.
      ConsolePrintString(std::u16string(pathIn) + u": " +
                         GetLangString(0, u"this image type has no volumes of its own; the volumes are written "
                                          u"as a KVF archive, starting with ") +
                         path + u"\r\n");
    }
    kind = DOC_KIND_KVF;
  } else if (document->saveOptions.splitIntoVolumes != 0 && document->saveOptions.volumeSize != 0 &&
             (kind == DOC_KIND_DAA || (kind == -1 && FindFormatByExtension(extension) == DOC_KIND_DAA)) &&
             document->saveOptions.selfExtracting == 0) {
    // Volumes of a DAA image are name.part01.daa, name.part02.daa, ...
    document->saveOptions.volumeNaming = 0;
    if (BuildDaaVolumeName(path, 0, 0).empty()) path = ReplaceFileExtension(path, u"part01.daa", 1);
    kind = DOC_KIND_DAA;
  } else if (document->saveOptions.splitIntoVolumes != 0 && document->saveOptions.volumeSize != 0 &&
             (kind == DOC_KIND_XDI || (kind == -1 && FindFormatByExtension(extension) == DOC_KIND_XDI))) {
    // Volumes of an XDI image are name.part01.xdi, name.part02.xdi, ...
    if (const std::u16string first = MakeXdiMultiVolumeName(path); !first.empty()) path = first;
    kind = DOC_KIND_XDI;
  } else if (document->saveOptions.selfExtracting != 0) {
    // A self-extracting output is the DAA container in an executable; without its writer the
    // save is refused by ResolveSaveTarget.
    path = ReplaceFileExtension(path, u"exe", 1);
    kind = FindFormatByExtension(u"exe");
  }

  // The document's own file keeps its format: a FAT disk image is written back as one, and any
  // other change of format is the user's choice, never a side effect of the file's name.
  if (IsSameFile(document->imagePath, path) && document->saveOptions.splitIntoVolumes == 0) {
    if (kind == -1 && CanRewriteDiskImage(document)) {
      g_saveResult = RewriteDiskImage(document, path) == 0 ? 0 : -1;
      return g_saveResult.load();
    }
    int written = kind != -1 ? kind : FindFormatByExtension(GetLowerExtension(path));
    if (written != DOC_KIND_ARCHIVE) written = ImageKindForRow(written);
    if (!WritesSourceFormat(document, written, subKind) && !ConfirmFormatChange(document, path, written, subKind)) {
      g_lastErrorCode = ERR_CANCELLED;
      return -1;
    }
  }

  if (document->videoCdKind != 0) {
    // A Video CD is its data track and its MPEG tracks: only the disc writer keeps them all. An
    // archive of files (KVF, zip, 7z) takes each track as the file extraction writes; an image
    // of 2048-byte sectors (ISO, DAA, XDI) cannot hold the tracks and is refused.
    const int written = ImageKindForRow(kind != -1 ? kind : FindFormatByExtension(GetLowerExtension(path)));
    if (written == DOC_KIND_BIN) {
      if (CheckOutputLinks(path) == -1 || ConfirmReplaceExistingFile(path) == -1 || ConfirmReplaceCueSheet(path) == -1) {
        return Fail();
      }
      g_saveResult = WriteVideoCdImage(document, path) == 1 ? 0 : -1;
      return g_saveResult.load();
    }
    if (written != DOC_KIND_KVF && written != DOC_KIND_ARCHIVE) {
      ShowUnconvertibleImage(document);
      return -1;
    }
  } else if (document->kind == DOC_KIND_AUDIO &&
             ImageKindForRow(kind != -1 ? kind : FindFormatByExtension(GetLowerExtension(path))) != DOC_KIND_BIN) {
    // An audio CD has tracks, no files: no other output would hold anything of it.
    ShowUnconvertibleImage(document);
    return -1;
  } else if (document->isWii != 0) {
    // A Wii disc holds no files this program reads: an output built from its tree would be
    // empty. Only a conversion into an image of its sectors keeps it.
    ShowUnconvertibleImage(document);
    return -1;
  } else if (document->isMixedMode != 0) {
    // A disc with audio tracks beside its data: every output written here holds the files of
    // the data track alone, so none is written rather than one that drops the audio tracks.
    ShowUnconvertibleImage(document);
    return -1;
  }

  // Every output here is built from the document's files: what only the image's Rock Ridge
  // records hold is not in them, and is lost only with the user's word.
  if (!AcceptRockRidgeLossOnSave(document, path)) return -1;

  std::u16string target;
  std::u16string replaced;
  kind = ResolveSaveTarget(path, kind, &target, &replaced);
  if (kind == -1) return -1;
  if (kind == DOC_KIND_BIN && ConfirmReplaceCueSheet(path) == -1) return Fail();
  const bool archiveVolumes = kind == DOC_KIND_ARCHIVE && document->saveOptions.splitIntoVolumes != 0 &&
                              document->saveOptions.volumeSize != 0;

  g_outputImagePath = target.substr(0, 511);
  document->outputPath = target;
  UpdateTitle();

  // Every file of the output (the image or its volumes, a CUE sheet) gets its final name only
  // when the whole output is complete.
  BeginOutput();
  if (!archiveVolumes) {
    document->outputFile = CreateConfirmedOutputFile(target);
    if (document->outputFile == kNoFile) {
      EndOutput(false);
      return Fail();
    }
    if (!replaced.empty()) {
      // The replacement keeps the permissions of the file it replaces.
      if (const auto old = platform::StatPath(replaced)) ::fchmod(document->outputFile, old->mode & 07777);
    }
  }
  const int32_t previousFormat = document->outputFormat;
  const int32_t previousSubKind = document->archiveSubKind;
  document->outputFormat = kind == DOC_KIND_ARCHIVE ? DOC_KIND_ISO : kind;
  document->archiveSubKind = subKind;
  if (kind == DOC_KIND_ISO && (document->kind == DOC_KIND_ARCHIVE || document->kind == DOC_KIND_KVF)) {
    SetDefaultVolumeTexts(document, 0);
  }

  BeginUnwrittenEntries();
  BeginEdcCheck(document);
  g_leftOutNamed = false;
  TakeUnreadableEntry();
  TakeWrongPasswordStop();
  for (int leftOut = 0;;) {
    HoldPasswordQuestionsAfterAWrongOne(document, true);
    RunSaveJob(document, kind, archiveVolumes);
    HoldPasswordQuestionsAfterAWrongOne(document, false);
    if (g_lastErrorCode.load() != ERR_NONE) g_saveResult = -1;
    // A password that does not decode the document's data stopped the output: nothing is
    // damaged. With another password the output is written again from its start; given up,
    // nothing is written and every item stays in the document.
    if (TakeWrongPasswordStop()) {
      if (!TryAnotherPassword(document)) {
        ConsoleEndLine();  // the question's line, when the input ended there
        NoteUserCancelled();
        g_lastErrorCode = ERR_CANCELLED;
        break;
      }
      FreeWriterState(document);
      if (!RestartOutput(document, target, replaced, archiveVolumes)) break;
      continue;
    }
    // A file whose data could not be read stopped the output (and was named): it is taken out
    // of the tree, as a folder that cannot be read is, and the rest is written again.
    TreeEntry* unreadable = TakeUnreadableEntry();
    if (unreadable == nullptr || leftOut++ == kMaxUnreadableFiles) break;
    // Over its own source the save fails anyway: the document keeps the file, for the next save
    // to read again.
    if (g_savingOverSource != 0) break;
    LeaveOutUnreadableFile(document, unreadable);
    LeaveOutDamagedArchiveItems(document);
    FreeWriterState(document);
    if (!RestartOutput(document, target, replaced, archiveVolumes)) break;
  }
  // No new start came to name them (the output could not be made again): named now.
  NameEntriesTakenOut();

  if (document->outputFile != kNoFile) {
    if (g_saveResult == 0 && !platform::Flush(document->outputFile)) {
      SetLastErrorText(nullptr);
      ShowFileError(target);
      g_lastErrorCode = ERR_WRITE_FAILED;
      g_saveResult = -1;
    }
    CloseHandleSafe(document->outputFile);
    document->outputFile = kNoFile;
  }

  // The image writer writes the tree as one Mode 1 data track of raw sectors, whatever layout
  // the document was opened with.
  if (g_saveResult == 0 && kind == DOC_KIND_BIN && WriteDataCueSheet(target) != 0) g_saveResult = -1;
  // An output without some entries (named in the job) holds the rest and is kept, as an
  // extraction keeps what it wrote, but the save fails. It does not replace the document's own
  // file, which still holds them.
  const bool entriesLeftOut = UnwrittenEntryCount() != 0;
  const bool replacesSource = entriesLeftOut && !replaced.empty() && IsSameFile(document->imagePath, replaced);
  // The document keeps reading its source through its open handle, which still reaches the old
  // contents after a rename over it.
  if (!EndOutput(g_saveResult == 0 && !replacesSource)) {
    ShowFileError(target);
    g_lastErrorCode = ERR_WRITE_FAILED;
    g_saveResult = -1;
  }
  if (g_saveResult != 0) ReportUnfinishedOutput(target, JobCancelsSoFar() != cancelsBefore);
  if (g_saveResult == 0 && entriesLeftOut) {
    if (replacesSource) {
      AppMessageBox(target + u"\r\n\r\n" +
                        GetLangString(0, u"The file was not replaced: the entries named were not written, and "
                                         u"it still holds them."),
                    MB_ICONINFORMATION);
    }
    EndUnwrittenEntries();
    g_saveResult = -1;
  }
  if (g_saveResult != 0 && !replaced.empty()) document->outputPath.clear();
  if (g_saveResult != 0) {
    document->outputFormat = previousFormat;
    document->archiveSubKind = previousSubKind;
  }
  EndEdcCheck(document, g_saveResult == 0);
  FreeWriterState(document);
  g_savingOverSource = 0;
  return g_saveResult.load();
}

int SaveDocumentAsChosen(std::u16string_view path) {
  ImageDocument* document = g_currentDocument;
  if (document == nullptr) return Fail();
  int kind = FindFormatByExtension(GetLowerExtension(path));
  if (kind != DOC_KIND_ARCHIVE) kind = ImageKindForRow(kind);
  const bool splitting = document->saveOptions.splitIntoVolumes != 0 && document->saveOptions.volumeSize != 0;
  if (splitting && kind != DOC_KIND_ARCHIVE && !IsContainerRow(kind)) {
    // Written as volumes, this image would become a KVF set under other names.
    AppMessageBox(std::u16string(path) + u"\r\n\r\n" +
                      GetLangString(0, u"This output format cannot be written in volumes. Choose a type that "
                                       u"can (DAA, XDI, KVF, zip or 7z), or turn off \"Split to multiple "
                                       u"volumes\" in Archive Properties."),
                  MB_ICONINFORMATION);
    return Fail();
  }
  // A comment the chosen type has no place for is not dropped unsaid (the file is still written).
  if (!document->archiveComment.empty() && !KindStoresComment(kind, GetLowerExtension(path) == u"7z")) {
    AppMessageBox(std::u16string(path) + u"\r\n\r\n" +
                      GetLangString(0, u"This format does not store a comment: the file is written without it."),
                  MB_ICONINFORMATION);
  }
  // A document opened from a self-extracting file is written as the type chosen, not as
  // another self-extracting file beside it; only a chosen ".exe" is one.
  const int32_t selfExtracting = document->saveOptions.selfExtracting;
  if (GetLowerExtension(path) != u"exe") document->saveOptions.selfExtracting = 0;
  const int result = SaveDocument(path, -1);
  if (g_currentDocument == document) document->saveOptions.selfExtracting = selfExtracting;
  return result;
}

// A compressed container (DAA, KVF, XDI) holds its sectors in chunks, and a KVF's volume has no
// ISO descriptors at all; a UDF volume, a partition and an archive keep the label elsewhere. Each
// of these is written whole, so its label reaches the file.
bool LabelSavesInPlace(const ImageDocument* document) {
  if (document == nullptr || document->primaryDescriptorIndex < 0 || IsContainerRow(document->kind) ||
      document->udfEnabled != 0 || document->kind == DOC_KIND_PARTITION || document->kind == DOC_KIND_ARCHIVE) {
    return false;
  }
  // An image without a Joliet descriptor has only the primary one to hold the label in place; a
  // label only Joliet holds is written with the image built anew, which has one.
  return document->jolietDescriptorIndex >= 0 ||
         PrimaryDescriptorKeepsLabel(GetVolumeText(document, VOLUME_TEXT_LABEL));
}

int SaveImageDescriptorsInPlace(std::u16string_view path) {
  ImageDocument* document = g_currentDocument;
  if (document == nullptr) return -1;
  // Nothing written would leave the label only in the window while the save said it was done.
  if (!LabelSavesInPlace(document)) return Fail();
  ClearStatusText();
  // The descriptors are written through the row of the image's own format; a format that
  // cannot be written is refused before anything is opened.
  const int format = document->videoCdKind != 0 ? DOC_KIND_BIN : document->kind;
  if (format < 0 || format >= g_imageFormatCount || g_imageFormats[format].write == nullptr) return Fail();
  g_outputImagePath = std::u16string(path.substr(0, 511));
  const platform::FileHandle output = OpenExistingFileReadWrite(path);
  if (output == kNoFile) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    ShowFileError(path);
    return -1;
  }
  const int32_t previousFormat = document->outputFormat;
  document->outputFile = output;
  document->outputFormat = format;
  document->outputPath = path;
  // The builders put the texts into the document's copies of the descriptors read from the
  // image, which keep everything else as it is on disc.
  BuildPrimaryVolumeDescriptor(document, document->primaryDescriptor.data(), 1);
  bool ok = WriteImageSectors(document, document->primaryDescriptorIndex, document->primaryDescriptor.data(), 1) == 1;
  if (ok && document->jolietDescriptorIndex >= 0) {
    BuildJolietVolumeDescriptor(document, document->jolietDescriptor.data(), 1);
    ok = WriteImageSectors(document, document->jolietDescriptorIndex, document->jolietDescriptor.data(), 1) == 1;
  }
  if (ok && !platform::Flush(output)) ok = false;
  CloseHandleSafe(output);
  document->outputFile = kNoFile;
  document->outputFormat = previousFormat;
  return ok ? 0 : -1;
}

void ConfirmDocumentNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder) {
  if (g_nameChangeAll != 0 || oldName.empty() || newName.empty()) return;
  if (oldName.size() == newName.size()) {
    bool equal = true;
    for (size_t i = 0; i < oldName.size() && equal; ++i) equal = CharEqualNoCase(oldName[i], newName[i]);
    if (equal) return;
  }
  if (g_consoleMode.load()) return;
  PromptArgs args;
  args.contextText = oldName;
  args.text = newName;
  args.value = isFolder;
  RequestUserPrompt(PROMPT_NAME_CHANGE, args, nullptr, nullptr);
}
