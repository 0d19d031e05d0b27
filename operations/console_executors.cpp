#include "operations/console_executors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "containers/conversion/image_conversion.h"
#include "core/archive_comment.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/raw_sectors.h"
#include "core/read_warnings.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "core/unwritten_entries.h"
#include "operations/archive_save_settings.h"
#include "operations/command_switches.h"
#include "operations/console_output.h"
#include "core/disc_layout.h"
#include "operations/extraction_engine.h"
#include "operations/open_image_file.h"
#include "operations/passwords.h"
#include "operations/save_document.h"
#include "operations/selected_items.h"
#include "platform/utf.h"

VirtualDriveCommands g_virtualDriveCommands;

namespace {

constexpr int kMaxListDepth = 1024;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::u16string ReplaceFirst(std::u16string text, std::u16string_view marker, std::u16string_view value) {
  const size_t at = text.find(marker);
  if (at != std::u16string::npos) text.replace(at, marker.size(), value);
  return text;
}

std::u16string FilesFoldersText(const TreeStats& stats) {
  std::u16string text = GetLangString(1480, u"%d Files, %d Folders");
  text = ReplaceFirst(text, u"%d", platform::Utf8ToUtf16(std::to_string(stats.fileCount)));
  return ReplaceFirst(text, u"%d", platform::Utf8ToUtf16(std::to_string(stats.folderCount + 2)));
}

// Opens the image named on the command line and makes it the current document; with
// deferFolderReads, subfolders may be left for ReadDeferredFolder.
ImageDocument* OpenAsCurrent(std::u16string_view path, bool deferFolderReads = false) {
  ImageDocument* document = OpenImageFile(path, 0, 1, 0, deferFolderReads);
  if (document == nullptr) return nullptr;
  CloseCurrentDocument();
  g_currentDocument = document;
  g_currentFolder = document->rootFolder;
  ShowDirectoryReadWarnings(document->imagePath, document->readWarnings);
  return document;
}

bool NamesRoot(std::u16string_view path) {
  return !path.empty() && path.find_first_not_of(u'/') == std::u16string_view::npos;
}

bool IsFolderEntry(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

// The files, folders and bytes of the folders a listing went through.
struct ListTotal {
  TreeStats stats;
  bool complete = true;  // false when folders too deep to list were left out

  void Add(const TreeStats& folder) {
    stats.fileCount += folder.fileCount;
    stats.folderCount += folder.folderCount;
    stats.fileBytes += folder.fileBytes;
  }
};

// An entry of a folder's listing, with what its place in the order depends on.
struct ListItem {
  const TreeEntry* entry;
  std::u16string_view name;
  bool folder;
};

// The list order of the console: folders first, then names ignoring case, then exactly.
bool ListOrder(const ListItem& a, const ListItem& b) {
  if (a.folder != b.folder) return a.folder;
  const std::u16string_view x = a.name, y = b.name;
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t p = x[i], q = y[i];
    if (p == q) continue;
    if (p >= u'A' && p <= u'Z') p = static_cast<char16_t>(p + 32);
    if (q >= u'A' && q <= u'Z') q = static_cast<char16_t>(q + 32);
    if (p != q) return p < q;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// The folder's entries come newest first, and a reader links them in the order of the image's
// directory, which most images store sorted much as the list is; one pass finds whether they
// already are.
void SortListItems(std::vector<ListItem>& items) {
  const auto order = [](const ListItem& a, const ListItem& b) { return ListOrder(a, b); };
  if (std::is_sorted(items.rbegin(), items.rend(), order)) {
    std::reverse(items.begin(), items.end());
  } else if (!std::is_sorted(items.begin(), items.end(), order)) {
    std::sort(items.begin(), items.end(), order);
  }
}

// The name as a listing row shows it: control characters escaped, so a name cannot colour the
// terminal or forge a row. Most names are printable ASCII and are copied in one pass that checks
// as it goes.
void AppendListName(std::string& out, std::u16string_view name) {
  const size_t at = out.size();
  out.resize(at + name.size());
  char* to = out.data() + at;
  size_t i = 0;
  while (i < name.size() && name[i] >= 0x20 && name[i] < 0x7F) {
    to[i] = static_cast<char>(name[i]);
    ++i;
  }
  if (i == name.size()) return;
  out.resize(at);
  const bool plain = std::none_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
  platform::AppendUtf16AsUtf8(out, plain ? name : std::u16string_view(EscapeControlCharacters(name)));
}

// One row of a folder's listing: date, "<DIR>" or the size, name; both columns padded to 18
// characters (the date on the right, the size on the left), two spaces after each.
void AppendListRow(std::string& out, ImageDocument* document, const TreeEntry* entry, DisplayDateFormatter& dates) {
  constexpr size_t kColumn = 18;
  const std::string_view date = dates.Format(&entry->isoRecord[ISO_REC_DATE]);
  const bool folder = IsFolderEntry(entry);
  char room[kThousandsRoom];
  std::string unknown;
  std::string_view size = "<DIR>";
  if (!folder) {
    // A Video CD track is listed with the size of the file it extracts to, as the totals are;
    // an item of a compressed stream may not know its size until it is read.
    if (entry->size == kUnknownEntrySize) {
      platform::AppendUtf16AsUtf8(unknown, GetLangString(0, u"unknown"));
      size = unknown;
    } else {
      size = FormatThousandsInto(EntrySizeOnDisc(document, entry), room);
    }
  }
  const size_t datePad = date.size() < kColumn ? kColumn - date.size() : 0;
  const size_t sizePad = size.size() < kColumn ? kColumn - size.size() : 0;
  const size_t at = out.size();
  out.resize(at + date.size() + datePad + 2 + sizePad + size.size() + 2);
  char* to = out.data() + at;
  to = std::copy(date.begin(), date.end(), to);
  to = std::fill_n(to, datePad + 2, ' ');
  if (!folder) to = std::fill_n(to, sizePad, ' ');
  to = std::copy(size.begin(), size.end(), to);
  std::fill_n(to, (folder ? sizePad : 0) + 2, ' ');
  AppendListName(out, entry->name);
  out.append("\r\n");
}

// The audio tracks of a disc are listed with its root folder, as the extraction of the root
// rips them (beside the files of a mixed-mode disc): "Track NN" (as the window's track list
// titles them) with the bytes of their audio data (2,352 a sector).
std::vector<int> AudioTracksOf(const ImageDocument* document) {
  std::vector<int> tracks;
  const DiscLayout* layout = document->discLayout;
  if (layout == nullptr) return tracks;
  for (int t = 0; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
    if (layout->trackMode[static_cast<size_t>(t)] == TRACK_MODE_AUDIO) tracks.push_back(t);
  }
  return tracks;
}

uint64_t AudioTrackBytes(const ImageDocument* document, int track) {
  return static_cast<uint64_t>(std::max(0, document->discLayout->trackLength[static_cast<size_t>(track)])) *
         kRawSectorSize;
}

// The console counts an audio track as a file of its row's size: it is one in the extraction.
void CountAudioTracksAsFiles(const ImageDocument* document, TreeStats* stats) {
  stats->audioTrackCount = 0;
  stats->audioSectors = 0;
  stats->audioBytes = 0;
  for (int track : AudioTracksOf(document)) {
    ++stats->fileCount;
    stats->fileBytes += AudioTrackBytes(document, track);
  }
  stats->totalBytes = stats->fileBytes;
}

// A track's row: no date, its size, its title.
void AppendTrackRow(std::string& out, const ImageDocument* document, int track) {
  char room[kThousandsRoom];
  char title[24];
  std::snprintf(title, sizeof title, "Track %02d", track + 1);
  const std::string_view size = FormatThousandsInto(AudioTrackBytes(document, track), room);
  out.append(18 + 2, ' ');
  out.append(size.size() < 18 ? 18 - size.size() : 0, ' ');
  out.append(size);
  out.append("  ");
  out.append(title);
  out.append("\r\n");
}

// Lists the folder (and, when recursive, the folders below it, depth first) and adds its files
// and subfolders to `total`. Each folder's text is built in one buffer and written before the
// next folder is read, so whatever that reading has to say follows the folders listed before
// it. A folder the image's reader left unread is read first, and what lies below a listed
// subfolder is freed, so that a large tree is never held whole. False when a folder could not
// be read (the reader has said why); `children` is scratch room shared by every folder. The
// root lists the disc's audio tracks after its entries; an audio CD's (no folder) only them.
bool ListFolder(ImageDocument* document, TreeFolder* folder, bool recursive, int depth, DisplayDateFormatter& dates,
                std::string& text, std::vector<ListItem>& children, ListTotal& total) {
  const bool root = folder == document->rootFolder;
  if (folder == nullptr && !root) return true;
  if (depth > kMaxListDepth) {
    total.complete = false;
    return true;
  }
  if (ReadDeferredFolder(document, folder) != 0) return false;
  children.clear();  // one vector serves every folder: a folder is done with it before its subfolders
  for (const TreeEntry* e = folder != nullptr ? folder->firstEntry : nullptr; e != nullptr; e = e->nextEntry) {
    if (!e->IsDotEntry()) children.push_back({e, e->name.view(), IsFolderEntry(e)});
  }
  // Each line counts what its rows show: the tracks with the root, no other folder.
  TreeStats stats;
  CollectTreeStats(document, folder, &stats, 0);
  const std::vector<int> tracks = root ? AudioTracksOf(document) : std::vector<int>{};
  if (root) CountAudioTracksAsFiles(document, &stats);
  total.Add(stats);
  if (children.empty() && tracks.empty()) return true;
  SortListItems(children);
  text.clear();
  text.append("Objects in ");
  AppendListName(text, BuildEntryPath(document, folder));
  text.append(":\r\n\r\n");
  for (const ListItem& item : children) AppendListRow(text, document, item.entry, dates);
  for (int track : tracks) AppendTrackRow(text, document, track);
  platform::AppendUtf16AsUtf8(text, FilesFoldersText(stats));
  text.append("  ");
  AppendThousands(text, stats.fileBytes);
  text.push_back(' ');
  platform::AppendUtf16AsUtf8(text, GetLangString(1470, u"bytes"));
  text.append("\r\n\r\n");
  ConsolePrintString(std::string_view(text));
  if (!recursive || folder == nullptr) return true;
  const bool freeListed = document->readDeferredFolder != nullptr;
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    if (sub == folder || (sub->ownEntry != nullptr && sub->ownEntry->IsDotEntry())) continue;
    if (!ListFolder(document, sub, true, depth + 1, dates, text, children, total)) return false;
    if (freeListed) FreeFolderBelow(document, sub);
  }
  return true;
}

// Names what the image's readers left out of the listed folder (or of any folder below it, for
// a recursive listing): a listing that leaves entries out does not pass for a whole one. True
// when there was any.
bool ListLeftOutEntries(ImageDocument* document, const TreeFolder* folder, bool recursive) {
  if (document->leftOutEntries.empty()) return false;
  const auto leftOut = document->leftOutEntries.Inside(LeftOutFolderPath(document, folder), recursive);
  if (leftOut.empty()) return false;
  ConsolePrintString(LeftOutEntriesText(leftOut));
  return true;
}

bool CheckVirtualDriveReady() {
  if (g_virtualDriveCommands.checkReady != nullptr) return g_virtualDriveCommands.checkReady();
  AppMessageBox(GetLangString(30320, u"Velmorabinder Virtual Drive is not installed correctly.\r\n\r\nPlease reinstall it."),
                MB_ICONINFORMATION);
  return false;
}

void ExtractArchive(ImageDocument* document, const CSelectedItemList& list, std::u16string_view folder) {
  g_extractBaseFolder = document->rootFolder;
  ArchiveTargetLayout layout = ArchiveLayoutOfSelection(document, list, document->rootFolder);
  ExtractArchiveAskingPasswords(nullptr, document, folder, layout);
}

// A disc's audio tracks are part of "everything" on it: the extraction of the root rips each of
// them beside the files, as the track list's Extract... does.
void AddAudioTracks(const ImageDocument* document, CSelectedItemList& list) {
  for (int track : AudioTracksOf(document)) list.AddAudioTrack(track, 1);
}

// A question that stopped the output (a password the input ended before) has the last word:
// nothing else says why the run failed.
void SayQuestionThatStopped() {
  if (const std::u16string stop = TakeConsoleQuestionStop(); !stop.empty()) {
    ConsoleEndLine();
    ConsolePrintString(stop + u"\r\n");
  }
}

int SaveCurrentTo(CommandState& state) {
  ImageDocument* document = g_currentDocument;
  if (document == nullptr) return -1;
  SetDocumentModified(static_cast<uint32_t>(ApplyArchiveSaveSettings(document, state.saveSettings)));
  const int result = SaveDocument(state.outputFile, state.outputType);
  if (result != 0) SayQuestionThatStopped();
  return result;
}

// Whether `file`, found for `path`, is what the path names: the entry lookup ends its walk at
// the first file it meets ("/a.txt/x" finds a.txt), and extracting that file instead would pass a
// missing item off as found.
bool PathEndsAtFile(ImageDocument* document, const TreeEntry* file, std::u16string_view path) {
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  const size_t slash = path.rfind(u'/');
  const std::u16string_view parent = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
  TreeFolder* folder = parent.find_first_not_of(u'/') == std::u16string_view::npos
                           ? document->rootFolder
                           : FindFolderByPath(document, document->rootFolder, parent);
  if (folder == nullptr) return false;
  for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry == file) return true;
  }
  return false;
}

}  // namespace

bool ListConsoleFolder(TreeFolder* folder, bool recursive, TreeStats* whole) {
  DisplayDateFormatter dates;
  std::string text;
  ListTotal total;
  std::vector<ListItem> children;
  if (!ListFolder(g_currentDocument, folder, recursive, 0, dates, text, children, total)) return false;
  if (whole != nullptr) {
    // A recursive listing of the root went through the whole tree; any other counts it apart,
    // with the tracks as the root's listing shows them.
    if (recursive && total.complete && folder == g_currentDocument->rootFolder) {
      *whole = total.stats;
    } else {
      CollectTreeStats(g_currentDocument, g_currentDocument->rootFolder, whole, 1);
      CountAudioTracksAsFiles(g_currentDocument, whole);
    }
  }
  return true;
}

int RunCreateCommand(CommandState& state) {
  if (state.outputFile.empty()) {
    ConsolePrintString(GetLangString(0, u"Please specify output file name."));
    return -1;
  }
  return SaveCurrentTo(state);
}

int RunConvertCommand(CommandState& state) {
  if (state.outputFile.empty()) {
    ConsolePrintString(GetLangString(0, u"Please specify output file name."));
    return -1;
  }
  // Image to ISO, BIN or XDI is a sector copy (the result equals the source's sectors); an
  // archive source or another output kind is built into the output as "create" does.
  const int target = state.outputType == kOutputTypeFromExtension
                         ? FindFormatByExtension(GetLowerExtension(state.outputFile))
                         : state.outputType;
  const bool imageTarget = target == DOC_KIND_ISO || target == DOC_KIND_BIN || target == DOC_KIND_XDI;
  // The switches that name the image built from the source's files (see ApplyConvertTreeSwitches).
  std::u16string treeSwitches;
  for (const std::vector<std::string>& kept : state.convertTreeSwitches) {
    for (const std::string& word : kept) treeSwitches += (treeSwitches.empty() ? u"" : u" ") + platform::Utf8ToUtf16(word);
  }
  // The image is converted as a disc, from its sectors or from the tree its conversion reads.
  const auto convertDisc = [&] {
    if (!state.convertTreeSwitches.empty()) SetConversionTreeEdits({treeSwitches, ApplyConvertTreeSwitches});
    return RunImageConversion(3, GetLangString(2290, u"Converting disc image file..."), state.inputPath,
                              state.outputFile, -1, target, &state.saveSettings);
  };
  if (imageTarget && FindFormatByExtension(GetLowerExtension(state.inputPath)) != DOC_KIND_ARCHIVE) return convertDisc();
  if (!state.convertTreeSwitches.empty() && target == DOC_KIND_ARCHIVE) {
    ConsolePrintString(GetLangString(0, u"An archive holds no ISO 9660 names and no label: ") + treeSwitches +
                       GetLangString(0, u" cannot be applied."));
    return -1;
  }
  // The save names what the source's readers left out of its tree, and fails.
  ImageDocument* source = OpenAsCurrent(state.inputPath);
  if (source == nullptr) return -1;
  if (source->isWii != 0 && target == DOC_KIND_DAA) {
    // A Wii disc holds no tree to build from: a DAA image of it holds its sectors, as an XDI
    // image does.
    CloseCurrentDocument();
    return convertDisc();
  }
  if (!ApplyConvertTreeSwitches(source)) return -1;
  return SaveCurrentTo(state);
}

int RunListCommand(CommandState& state) {
  // The root's listing reads each folder as it comes to it and needs no more of the tree at
  // once; another folder is found in the whole tree, which its total counts anyway.
  const bool fromRoot = NamesRoot(state.imagePath);
  ImageDocument* document = OpenAsCurrent(state.inputPath, fromRoot);
  if (document == nullptr) return -1;
  TreeFolder* folder = FindFolderByPath(document, document->rootFolder, state.imagePath);
  // An audio CD has no folder, but a root that shows its tracks.
  const bool audioRoot = document->rootFolder == nullptr && document->discLayout != nullptr && fromRoot;
  if (folder == nullptr && !audioRoot) {
    ConsolePrintf("%s: %s\r\n", U8(state.imagePath).c_str(), U8(GetLangString(590, u"The folder does not exist.")).c_str());
    return -1;
  }
  const bool recursive = (state.flags & kCommandFlagRecursive) != 0;
  const uint32_t warnedAtOpen = document->readWarnings;
  ConsolePrintf("\r\n");
  TreeStats stats;
  if (!ListConsoleFolder(folder, recursive, recursive ? &stats : nullptr)) {
    ReportImageOpenError(document->imagePath, OPEN_TREE_UNREADABLE);
    return -1;
  }
  ShowDirectoryReadWarnings(document->imagePath, document->readWarnings & ~warnedAtOpen);
  if (recursive) {
    ConsolePrintf("%s\r\n\t", U8(GetLangString(0, u"Total:")).c_str());
    ConsolePrintString(FilesFoldersText(stats));
    ConsolePrintf("  %s %s\r\n", U8(FormatThousands(stats.fileBytes)).c_str(),
                  U8(GetLangString(1470, u"bytes")).c_str());
  }
  return ListLeftOutEntries(document, folder, recursive) ? -1 : 0;
}

int RunExtractCommand(CommandState& state) {
  ClearStatusText();
  BeginUnwrittenEntries();
  if (state.outputFolder.empty()) {
    ConsolePrintString(GetLangString(0, u"Please specify extract output directory."));
    return -1;
  }
  ImageDocument* document = OpenAsCurrent(state.inputPath);
  if (document == nullptr) return -1;
  std::u16string target = state.outputFolder;
  while (target.size() > 1 && target.back() == u'/') target.pop_back();
  if (target.back() != u'/') target += u'/';
  if (target.size() >= 65536) return -1;

  // An audio CD image has tracks, not files: each audio track is ripped into the folder in the
  // format and with the names of the rip settings.
  const bool audioOnly = document->rootFolder == nullptr && document->discLayout != nullptr;
  TreeEntry* entry = nullptr;
  TreeFolder* folder = nullptr;
  if (audioOnly) {
    if (!state.imagePath.empty() && state.imagePath != u"/") {
      ConsolePrintf("Can not find the object: %s\r\n", U8(state.imagePath).c_str());
      return -1;
    }
  } else {
    // The entry lookup sees files and folders together, so that "abc" names the file abc rather
    // than a folder Abc; the folder lookup serves the root and an empty path.
    entry = FindEntryByPath(document, document->rootFolder, state.imagePath);
    folder = entry == nullptr ? FindFolderByPath(document, document->rootFolder, state.imagePath) : nullptr;
    if (entry != nullptr && entry->folder != nullptr) {
      folder = entry->folder;
      entry = nullptr;
    }
    if (entry != nullptr && !PathEndsAtFile(document, entry, state.imagePath)) entry = nullptr;
    if (folder == nullptr && entry == nullptr) {
      ConsolePrintf("Can not find the object: %s\r\n", U8(state.imagePath).c_str());
      return -1;
    }
  }
  // The output folder is made when missing; everything extracted must stay inside it.
  if (!CreateExtractFolder(target)) {
    ReportExtractFailure(target);
    return -1;
  }
  CSelectedItemList list;
  list.m_destination = target;
  if (folder != nullptr) {
    list.AddTreeEntry(folder);
  } else if (entry != nullptr) {
    list.AddItem(entry);
  }
  const std::u16string previousRoot = g_extractRootFolder;
  g_extractRootFolder = target;
  g_overwriteMode = -1;
  if (document->kind == DOC_KIND_ARCHIVE && document->archiveState != nullptr) {
    ExtractArchive(document, list, target);
    // Whatever stopped the run (a password not tried again), what the tree left out was not
    // written either.
    if (folder != nullptr) ReportLeftOutEntries(document, folder);
    EndUnwrittenEntries();
    DeleteTempFiles();
  } else {
    if (audioOnly || folder == document->rootFolder) AddAudioTracks(document, list);
    // Paths start at the root, as the archive engine writes them: "/a" lands in OUT/a.
    g_extractBaseFolder = document->rootFolder;
    ExtractJob(nullptr);
  }
  g_extractRootFolder = previousRoot;
  ConsolePrintf("\r\n");
  if (g_lastErrorCode.load() == ERR_NONE) return 0;
  SayQuestionThatStopped();
  return -1;
}

int RunListVirtualDrivesCommand(CommandState&) {
  if (!CheckVirtualDriveReady()) return -1;
  std::u16string captions;
  const int count = g_virtualDriveCommands.listCaptions != nullptr ? g_virtualDriveCommands.listCaptions(&captions) : 0;
  if (count < 0) return -1;  // the service did not answer (already said)
  if (count == 0) {
    ConsolePrintString(GetLangString(0, u"<No virtual drive>"));
  } else {
    ConsolePrintString(captions);
  }
  return 0;
}

int RunSetDriveCountCommand(CommandState& state) {
  if (!CheckVirtualDriveReady()) return -1;
  const bool done =
      g_virtualDriveCommands.setDriveCount != nullptr && g_virtualDriveCommands.setDriveCount(state.driveCount);
  return done ? 0 : -1;
}

int RunMountCommand(CommandState& state) {
  if (!CheckVirtualDriveReady()) return -1;
  const char16_t letter = state.driveText.empty() ? u'\0' : state.driveText.front();
  const int mounted = g_virtualDriveCommands.mountOnLetter != nullptr && letter != u'\0'
                        ? g_virtualDriveCommands.mountOnLetter(letter, state.inputPath)
                        : 0;
  if (mounted != 0) {
    ConsolePrintString(GetLangString(0, u"Mount successfully."));
    // The drive shows what could be read; what could not has been named, and the run fails.
    return mounted == 1 ? 0 : -1;
  }
  // What the open said about the file may have been left without its line end.
  ConsoleEndLine();
  ConsolePrintString(GetLangString(0, u"Mount failed."));
  return -1;
}

int RunUnmountCommand(CommandState& state) {
  if (!CheckVirtualDriveReady()) return -1;
  bool done = false;
  if (state.commandCode == CMD_UNMOUNT_ALL) {
    done = g_virtualDriveCommands.unmountAll != nullptr && g_virtualDriveCommands.unmountAll();
  } else {
    const char16_t letter = state.driveText.empty() ? u'\0' : state.driveText.front();
    done = g_virtualDriveCommands.unmountLetter != nullptr && letter != u'\0' &&
           g_virtualDriveCommands.unmountLetter(letter);
  }
  ConsolePrintString(done ? GetLangString(0, u"Unmount successfully.") : GetLangString(0, u"Unmount failed."));
  return done ? 0 : -1;
}

int RunAutomountCommand(CommandState&) {
  if (!CheckVirtualDriveReady()) return -1;
  return g_virtualDriveCommands.autoMount != nullptr && g_virtualDriveCommands.autoMount() ? 0 : -1;
}

int RunHelpCommand(CommandState&) {
  PrintConsoleHelp();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}

int RunCreateLangFileCommand(CommandState&) {
  g_remainAfterCommand = 1;
  return 0;
}

int RunShowCommentCommand(std::u16string_view imagePath) {
  ImageDocument* document = OpenAsCurrent(imagePath);
  if (document == nullptr) return -1;
  if (!document->archiveComment.empty()) ConsolePrintString(ArchiveCommentText(document));
  return 0;
}

int RunExtractCommentToFileCommand(std::u16string_view imagePath, std::u16string_view commentFile) {
  ImageDocument* document = OpenAsCurrent(imagePath);
  if (document == nullptr) return -1;
  if (document->archiveComment.empty()) return 0;
  platform::UniqueFile file(CreateOrTruncateFile(commentFile));
  const std::string& comment = document->archiveComment;
  if (!file || WriteAt(file.get(), comment.data(), 0, comment.size()) != static_cast<int64_t>(comment.size())) {
    ConsolePrintf("Can't open file: %s\r\n", U8(commentFile).c_str());
    return -1;
  }
  return 0;
}

