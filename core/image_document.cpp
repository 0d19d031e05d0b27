// The image document's life: allocation, the new-document constructors, volume texts, the
// read-only and capability queries, the lookup of a format by extension, and freeing.
#include "core/image_document.h"

#include <new>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/disc_layout.h"
#include "core/document_names.h"
#include "core/files.h"
#include "core/sector_io.h"
#include "core/settings.h"

ImageDocument* g_currentDocument = nullptr;
TreeFolder* g_currentFolder = nullptr;
int g_selectedSession = -1;
// The writer's session start (image layout planning); new documents reset it.
int32_t g_sessionStartLba = 0;

namespace {

// Program-wide table with one entry per slot, zeroed at start. A null entry means no routine is
// registered for that slot.
DocumentStateRelease g_stateReleases[static_cast<int>(DocumentStateSlot::Count)] = {};

// Does nothing for a slot without a routine; the document's pointer for that state then stays as
// it was.
void Release(ImageDocument* doc, DocumentStateSlot slot) {
  if (DocumentStateRelease release = g_stateReleases[static_cast<int>(slot)]) release(doc);
}

// Only A to Z change ('A' 65 becomes 97); accented letters pass through, so they match only
// exactly.
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// The length test comes first, so one index is valid in both texts.
bool EqualsAsciiIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The settings every new editable document starts with.
ImageDocument* NewEditableDocument(int kind, int subKind) {
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr) return nullptr;
  doc->kind = kind;
  doc->archiveSubKind = subKind;
  // One value feeds both document times and both copies of the root directory date, so they agree.
  const int64_t now = CurrentImageTime();
  doc->creationTime = static_cast<time_t>(now);
  doc->modificationTime = static_cast<time_t>(now);
  MakeIsoDirDate(&doc->rootDirectoryRecord[ISO_REC_DATE], now);
  MakeIsoDirDate(&doc->rootEntry.isoRecord[ISO_REC_DATE], now);
  doc->optimizeDuplicates = 1;
  doc->freshDescriptors = 1;
  doc->isoNameLimit = 221;
  doc->jolietNameLimit = 110;
  doc->jolietLevel = 3;
  doc->ownsTree = 1;
  doc->primaryDescriptorIndex = -1;
  doc->jolietDescriptorIndex = -1;
  doc->compressionLevel = static_cast<int32_t>(GetCompressionLevel());
  // ownsTree is already 1, so on failure FreeImageDocument takes its tree branch with a null
  // rootFolder.
  if (CreateRootFolder(doc) != 0) {
    FreeImageDocument(doc);
    return nullptr;
  }
  // -1 makes the label follow doc->kind, which therefore has to be set before this call.
  SetDefaultVolumeTexts(doc, -1);
  g_sessionStartLba = 0;
  return doc;
}

}  // namespace

// A slot outside the table, Count included, is ignored.
void RegisterDocumentStateRelease(DocumentStateSlot slot, DocumentStateRelease release) {
  const int index = static_cast<int>(slot);
  if (index >= 0 && index < static_cast<int>(DocumentStateSlot::Count)) g_stateReleases[index] = release;
}

ImageDocument* AllocImageDocument() { return new (std::nothrow) ImageDocument{}; }

// Threads that race for the first call wait for one allocation and get the same buffer. A failed
// allocation also uses up the once_flag, so later calls return null without trying again.
uint8_t* DocumentSectorBuffer(ImageDocument* doc) {
  std::call_once(doc->sectorBufferMade, [doc] { doc->sectorBuffer.reset(new (std::nothrow) uint8_t[kSectorBufferSize]); });
  return doc->sectorBuffer.get();
}

// The order matters: the tree goes first, while the container states and files still exist, and
// the document itself last. The boot catalog is released only together with an owned tree.
void FreeImageDocument(ImageDocument* doc) {
  if (doc == nullptr) return;
  if (doc->ownsTree == 1) {
    FreeFolderTree(doc, doc->rootFolder);
    doc->rootFolder = nullptr;
    // rootEntry is embedded in the document, so its own storage goes only with the delete below.
    FreeTreeNode(doc, &doc->rootEntry);
    Release(doc, DocumentStateSlot::BootCatalog);
  }
  Release(doc, DocumentStateSlot::VirtualImage);
  Release(doc, DocumentStateSlot::HfsWorkBuffer);
  Release(doc, DocumentStateSlot::HfsVolumes);
  Release(doc, DocumentStateSlot::WimState);
  Release(doc, DocumentStateSlot::NtfsVolume);
  Release(doc, DocumentStateSlot::Ext2Volume);
  Release(doc, DocumentStateSlot::VhdState);
  Release(doc, DocumentStateSlot::VdiState);
  Release(doc, DocumentStateSlot::VmdkState);
  // Only this slot is tested first. The other routines are called even when the document holds no
  // such state, so they must cope with null pointers.
  if (doc->fatVolume != nullptr) Release(doc, DocumentStateSlot::FatVolume);
  Release(doc, DocumentStateSlot::WriterBuffers);
  doc->discSession.previousSessionCopy.reset();
  Release(doc, DocumentStateSlot::BlockMap);
  // The pointer is read again on the next line, so a registered routine that frees the layout must
  // also clear it.
  Release(doc, DocumentStateSlot::DiscLayout);
  FreeDiscLayout(doc->discLayout);  // the layout is the core's own: freed even with no release registered
  doc->discLayout = nullptr;
  Release(doc, DocumentStateSlot::WriterState);
  Release(doc, DocumentStateSlot::NrgState);
  Release(doc, DocumentStateSlot::DaaContexts);
  Release(doc, DocumentStateSlot::KvfContexts);
  Release(doc, DocumentStateSlot::XdiContexts);
  CloseHandleSafe(doc->imageFile);
  doc->imageFile = kNoFile;
  doc->byteSource.reset();
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  // From here on both files and the byte source are gone; the remaining routines must not read or
  // write through them.
  Release(doc, DocumentStateSlot::UdfVolume);
  Release(doc, DocumentStateSlot::ArchiveState);
  Release(doc, DocumentStateSlot::VlrfsVolume);
  Release(doc, DocumentStateSlot::DuplicateTables);
  Release(doc, DocumentStateSlot::IsoDeferredTree);
  if (g_currentDocument == doc) g_currentDocument = nullptr;
  // The destructor frees what smart pointers and strings still hold, such as sectorBuffer and
  // ownedItemFiles.
  delete doc;
}

// Both globals are cleared before the free, so release routines never see a half-freed current
// document. With none open, the null is accepted.
void CloseCurrentDocument() {
  ImageDocument* doc = g_currentDocument;
  g_currentDocument = nullptr;
  g_currentFolder = nullptr;
  FreeImageDocument(doc);
}

ImageDocument* NewIsoDocument() {
  ImageDocument* doc = NewEditableDocument(DOC_KIND_ISO, 0);
  // Entries that come into a new image from another image's sectors read as a sector run.
  if (doc != nullptr) doc->entryReader = ReadSectorRunEntry;
  return doc;
}
ImageDocument* NewKvfDocument() { return NewEditableDocument(DOC_KIND_KVF, 0); }
ImageDocument* NewArchiveDocument(int subKind) { return NewEditableDocument(DOC_KIND_ARCHIVE, subKind); }

// Builds a disc layout instead of a tree: ownsTree stays 0 and no root folder is made, so freeing
// skips the tree.
ImageDocument* NewAudioCdDocument() {
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr) return nullptr;
  doc->kind = DOC_KIND_AUDIO;
  doc->compressionLevel = static_cast<int32_t>(GetCompressionLevel());
  doc->dataOffset = 0;
  doc->sectorSize = 2352;
  doc->discLayout = NewDiscLayout();
  if (doc->discLayout == nullptr) {
    FreeImageDocument(doc);
    return nullptr;
  }
  doc->discLayout->sessionCount = 1;
  doc->discLayout->playingTrack = -1;
  g_sessionStartLba = 0;
  return doc;
}

// Success is judged by doc->rootFolder, which NewFolderRecord has to set. A second call keeps the
// existing root and returns 0.
int CreateRootFolder(ImageDocument* doc) {
  if (doc->rootFolder == nullptr) NewFolderRecord(doc, nullptr, u"", &doc->rootEntry, 0);
  return doc->rootFolder != nullptr ? 0 : -1;
}

// Kind 0 gives "New ISO", any other kind "New Archive". volumeTextsChanged is left untouched.
void SetDefaultVolumeTexts(ImageDocument* doc, int kindOrMinus1) {
  for (std::u16string& text : doc->volumeTexts) text.clear();
  const int kind = kindOrMinus1 == -1 ? doc->kind : kindOrMinus1;
  doc->volumeTexts[VOLUME_TEXT_LABEL] = kind != 0 ? u"New Archive" : u"New ISO";
  doc->volumeTexts[VOLUME_TEXT_SYSTEM] = u"Win32";
  doc->volumeTexts[VOLUME_TEXT_APPLICATION] = u"Velmorabinder";
}

// An archive answers its file name for every textKind: "C:\a\backup.tar.gz" gives "backup.tar".
std::u16string GetVolumeText(const ImageDocument* doc, int textKind) {
  if (doc->kind == DOC_KIND_ARCHIVE) {
    // A new archive has no file yet: the name it is shown under ("New Archive.zip") stands in.
    const std::u16string shownName = doc->imagePath.empty() ? GetDocumentDisplayName(doc).value_or(u"") : u"";
    // The view borrows from shownName or imagePath, so shownName has to live until the result is
    // copied.
    std::u16string_view name = doc->imagePath.empty() ? std::u16string_view(shownName) : doc->imagePath;
    const size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
    // The folders are cut off before this search; otherwise "v1.2/data" would be cut at the
    // folder's dot.
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) name = name.substr(0, dot);
    return std::u16string(name.substr(0, 255));
  }
  if (doc->isXbox && textKind == VOLUME_TEXT_LABEL) return u"XBOX DVD";
  if (textKind < 0 || textKind >= VOLUME_TEXT_COUNT) return {};
  return doc->volumeTexts[textKind];
}

void SetVolumeText(ImageDocument* doc, int textKind, std::u16string_view text) {
  if (textKind >= 0 && textKind < VOLUME_TEXT_COUNT) {
    doc->volumeTexts[textKind] = text.substr(0, kVolumeTextMaxChars);
  }
  doc->volumeTextsChanged = 1;
}

bool IsCurrentImageReadOnly() { return g_currentDocument != nullptr && g_currentDocument->readOnly == 1; }

// Audio projects are answered first, so they deny a file tree and ignore isMixedMode. Every other
// kind reports a tree.
int CurrentImageSupports(int code) {
  const ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return 0;
  if (doc->kind == DOC_KIND_AUDIO) return code == kSupportsAudioTracks ? 1 : 0;
  if (code == kSupportsFileTree) return 1;
  if (code == kSupportsAudioTracks) return doc->isMixedMode ? 1 : 0;
  if (code == kSupportsVideoCd) return doc->videoCdKind != 0 ? 1 : 0;
  return 0;
}

// "disc.iso" has 8 - 4 = 4 characters from the dot and gives "iso"; "a.torrent" has 8 and gives
// nothing. A dot in a folder name counts too: "v1.2/a" gives "2/a".
std::u16string GetLowerExtension(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  // The dot and the text after it: at most 6 characters.
  if (path.size() - dot > 6) return {};
  std::u16string extension(path.substr(dot + 1));
  for (char16_t& c : extension) c = LowerAscii(c);
  return extension;
}

// Table rows win over the fixed names below. DOC_KIND_ARCHIVE (151) is no table row, so check the
// result before indexing g_imageFormats with it.
int FindFormatByExtension(std::u16string_view extension) {
  for (int row = 0; row < g_imageFormatCount; ++row) {
    if (EqualsAsciiIgnoreCase(g_imageFormats[row].extension, extension)) return row;
  }
  if (EqualsAsciiIgnoreCase(extension, u"ksi") || EqualsAsciiIgnoreCase(extension, u"exe")) return DOC_KIND_DAA;
  if (EqualsAsciiIgnoreCase(extension, u"kvf")) return DOC_KIND_KVF;
  if (EqualsAsciiIgnoreCase(extension, u"zip") || EqualsAsciiIgnoreCase(extension, u"7z")) return DOC_KIND_ARCHIVE;
  return -1;
}
