// Prepares the document's tree for the ISO 9660 / Joliet writer (ECMA-119 6.8 and 9, Joliet):
// per folder the "." and ".." entries, unique names (prepare_tree_names.cpp), directory record
// lengths, the ISO and Joliet orders of ECMA-119 9.3, the directory sizes and the path-table
// sizes. Folders are walked with explicit stacks so that deep trees cannot exhaust the stack.
#include "filesystems/iso9660/prepare_tree.h"

#include <algorithm>
#include <vector>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "platform/codepage.h"

// Two walks over the tree turn it into sorted, measured directories. The first gives each folder
// its dot entries and names, fills in the ISO record lengths, then links the ISO order and sums
// the directory size along it. The second, run when Joliet or UDF is on, does the same for the
// Joliet records and starts from the ISO order, so it must come second. Both walks add to the two
// path-table sums below, which must be zero when preparation starts. Helpers return 0 to go on and
// -1 to stop; PrepareTreeForWriting turns that into 1 or 0.
uint32_t g_isoPathTableSize = 0;
uint32_t g_jolietPathTableSize = 0;

namespace {

constexpr uint32_t kSectorBytes = 2048;
constexpr int kCancelCheckInterval = 256;

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }
// UDF counts here as well, so an image with UDF but no Joliet level still gets Joliet names and
// the Joliet order. This is wider than JolietTreeWritten, which decides about the Joliet
// directories themselves.
bool JolietWritten(const ImageDocument* doc) { return doc->jolietLevel != 0 || doc->udfEnabled != 0; }
uint32_t RoundUpEven(uint32_t value) { return value + (value & 1u); }

// The entries of a folder in the order of its entry list.
std::vector<TreeEntry*> FolderEntries(const TreeFolder* folder) {
  std::vector<TreeEntry*> entries;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) entries.push_back(entry);
  return entries;
}

// Subfolders reached through an order ("." and ".." are never followed).
std::vector<TreeFolder*> SubfoldersInOrder(const TreeFolder* folder, bool iso) {
  std::vector<TreeFolder*> subfolders;
  for (TreeEntry* entry = iso ? folder->writer.firstIso : folder->writer.firstJoliet; entry != nullptr;
       entry = iso ? entry->writer.nextIso : entry->writer.nextJoliet) {
    if (entry->folder != nullptr && entry->folder != folder && !IsDotName(entry->name))
      subfolders.push_back(entry->folder);
  }
  return subfolders;
}

// Depth first, the folder before its subfolders, subfolders in the order just built.
template <typename Step>
int WalkFolders(TreeFolder* root, bool iso, Step step) {
  // The step runs before the subfolders are read because it builds the very links
  // SubfoldersInOrder follows. They are pushed in reverse so that the first one is popped next.
  // The first nonzero result ends the walk and is handed back.
  std::vector<TreeFolder*> pending{root};
  while (!pending.empty()) {
    TreeFolder* folder = pending.back();
    pending.pop_back();
    if (const int result = step(folder); result != 0) return result;
    std::vector<TreeFolder*> subfolders = SubfoldersInOrder(folder, iso);
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  return 0;
}

std::u16string EntryDisplayPath(ImageDocument* doc, const TreeEntry* entry) {
  // An entry without a parent, such as the root's "..", gives an empty path and so shows as a
  // backslash and its name. A path that already ends in a backslash gets no second one.
  std::u16string path = entry->parentFolder != nullptr ? BuildEntryPath(doc, entry->parentFolder) : std::u16string();
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path + entry->name;
}

// A failure the user must see; the job then ends as already reported.
void ReportPrepareFailure(std::u16string_view text, std::u16string_view path) {
  std::u16string message(text);
  message += u"\r\n\r\n";
  message += path;
  AppMessageBox(message, MB_OK | MB_ICONERROR);
  g_lastErrorCode = ERR_CANCELLED;
}

TreeEntry* NewDotEntry(const TreeEntry* own, std::u16string_view name) {
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  // Field by field: the folder's own entry keeps everything it owns (memory data, FAT record,
  // UDF extents, reader references); the dot entry gets fresh or copied values only.
  if (own != nullptr) {
    entry->isoRecord = own->isoRecord;
    entry->entryFlags = own->entryFlags;
    entry->fixedDate = own->fixedDate;
    entry->fromPreviousSession = own->fromPreviousSession;
    if (own->udfExtents != nullptr && g_treeHooks.copyUdfExtents != nullptr)
      entry->udfExtents = g_treeHooks.copyUdfExtents(own->udfExtents);
  }
  // The isoName set here lasts only until AssignFolderNames clears and reassigns the names of the
  // folder's entries.
  entry->name = std::u16string(name);
  entry->isoName = std::string(1, name == u"." ? '\0' : '\1');
  uint8_t* record = entry->isoRecord.data();
  record[ISO_REC_NAME_LENGTH] = 1;
  record[ISO_REC_FLAGS] = static_cast<uint8_t>(record[ISO_REC_FLAGS] | kIsoFlagDirectory);
  MakeIsoDirDate(record + ISO_REC_DATE, CurrentImageTime());
  // The volume number 1 as a both-endian 16-bit value: 01 00, then 00 01.
  record[ISO_REC_VOLUME_SEQ] = 1;
  record[ISO_REC_VOLUME_SEQ + 1] = 0;
  record[ISO_REC_VOLUME_SEQ + 2] = 0;
  record[ISO_REC_VOLUME_SEQ + 3] = 1;
  // Extent and length are placeholders, since no sector is planned yet. CompleteDirectoryRecords
  // later puts in the real address and the rounded size of the folder that the dot entry stands
  // for.
  std::fill(record + ISO_REC_EXTENT, record + ISO_REC_EXTENT + 8, uint8_t{0});
  const uint8_t length[8] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};  // 2048 both-endian
  std::copy(length, length + 8, record + ISO_REC_DATA_LENGTH);
  entry->size = kSectorBytes;
  return entry;
}

void ScanDotEntries(TreeFolder* folder) {
  uint8_t flags = 0;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->name == u".") flags |= kFolderHasDot;
    if (entry->name == u"..") flags |= kFolderHasDotDot;
  }
  // The two bits are rebuilt from the entry list while the other flag bits stay. Preparing the
  // same tree again therefore finds the dot entries that are already there and adds no second
  // pair.
  folder->dotFlags = static_cast<uint8_t>((folder->dotFlags & ~(kFolderHasDot | kFolderHasDotDot)) | flags);
}

// The root has no entry in a parent folder, so its path-table record is counted once through its
// own "." entry.
bool IsRootDot(const ImageDocument* doc, const TreeFolder* folder, const TreeEntry* entry) {
  return folder == doc->rootFolder && entry->name == u".";
}

// ISO 9660 levels 1 and 2 (names of 12 and 30 bytes) hold at most eight levels of directories,
// the root being the first (ECMA-119 6.8.2.1). Deeper trees are refused rather than relocated:
// without Rock Ridge nothing would tell a reader where a moved folder belongs.
constexpr int kMaxStrictLevels = 8;

// Counts levels up to the root, which is level 1. A folder seven steps below the root is level 8
// and passes; eight steps below gives 9 and is refused. The test for a folder that is its own
// parent keeps the loop from running forever.
bool TooDeepForIsoLevel(const ImageDocument* doc, const TreeFolder* folder) {
  if (doc->isoDisabled != 0 || (doc->isoNameLimit != 12 && doc->isoNameLimit != 30)) return false;
  int level = 1;
  for (const TreeFolder* f = folder; f != doc->rootFolder && f->parentFolder != nullptr && f->parentFolder != f;
       f = f->parentFolder) {
    if (++level > kMaxStrictLevels) return true;
  }
  return false;
}

}  // namespace

int AddDotEntries(TreeFolder* folder) {
  ScanDotEntries(folder);
  if ((folder->dotFlags & kFolderHasDotDot) == 0) {
    TreeEntry* dotDot = NewDotEntry(folder->ownEntry, u"..");
    if (dotDot == nullptr) return -1;
    PushEntry(folder, dotDot);
    // Set after PushEntry so that this value stands: ".." carries the folder above as its parent,
    // not the folder that lists it. For the root this is whatever its parentFolder holds, possibly
    // null.
    dotDot->parentFolder = folder->parentFolder;
    folder->dotFlags |= kFolderHasDotDot;
  }
  if ((folder->dotFlags & kFolderHasDot) == 0) {
    TreeEntry* dot = NewDotEntry(folder->ownEntry, u".");
    if (dot == nullptr) return -1;
    PushEntry(folder, dot);
    folder->dotFlags |= kFolderHasDot;
  }
  return 0;
}

// Gives the entries of one folder unique ISO names and, if needed, Joliet names. Each kind takes
// two passes over the same entry list, so a long name that has to be shortened cannot take a name
// that another entry already bears in full.
int AssignFolderNames(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks) {
  FolderNameSets names;
  if (names.longNameIndex == nullptr) {
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return -1;
  }
  const std::vector<TreeEntry*> entries = FolderEntries(folder);
  int counted = 0;
  // The count runs on through all passes of the folder. With 100 entries and Joliet on, the 256th
  // call comes at the 56th entry of the third pass, and only there is the job asked whether it was
  // cancelled.
  auto cancelled = [&]() { return (++counted % kCancelCheckInterval) == 0 && CheckJobCancelled(callbacks) == 0; };
  auto unnamed = [&](TreeEntry* entry, const char16_t* text) {
    ReportPrepareFailure(GetLangString(0, text), EntryDisplayPath(doc, entry));
    return -1;
  };

  // ISO names: first the entries whose names already fit keep them, then the others.
  names.Reset(folder);
  // Cleared for the whole folder first, because an empty name is how the second pass recognises
  // the entries still waiting for one.
  for (TreeEntry* entry : entries) entry->isoName.clear();
  const int isoLimit = doc->isoNameLimit > 0 ? doc->isoNameLimit : 221;
  for (TreeEntry* entry : entries) {
    if (cancelled()) return -1;
    const std::string ansi = platform::Utf16ToMultiByte(entry->name, platform::kCodePageAnsi).value_or("");
    bool fits;
    if (isoLimit == 12) {
      const std::size_t dot = ansi.find('.');
      // Measured from the first dot: "README.TXT" has it at 6, leaving 10 - 6 - 1 = 3 bytes of
      // extension, and fits. A name without a dot may have 8 bytes at most.
      fits = dot == std::string::npos ? ansi.size() <= 8 : dot <= 8 && ansi.size() - dot - 1 <= 3;
    } else {
      fits = ansi.size() <= static_cast<std::size_t>(isoLimit);
    }
    if (fits) AssignIsoName(doc, entry, names);
  }
  for (TreeEntry* entry : entries) {
    if (cancelled()) return -1;
    if (entry->isoName.empty() && AssignIsoName(doc, entry, names) == 0)
      return unnamed(entry, u"No unique ISO 9660 name could be made for this item:");
  }
  if (!JolietWritten(doc)) return 0;

  // The name sets start afresh, so ISO names do not collide with Joliet names. A jolietNameLength
  // of 0 now marks an entry as unnamed.
  names.Reset(folder);
  for (TreeEntry* entry : entries) {
    entry->jolietName.clear();
    entry->writer.jolietNameLength = 0;
  }
  const std::size_t jolietLimit = static_cast<std::size_t>(doc->jolietNameLimit > 0 ? doc->jolietNameLimit : 110);
  for (TreeEntry* entry : entries) {
    if (cancelled()) return -1;
    if (entry->name.size() <= 256 && entry->name.size() <= jolietLimit) AssignJolietName(doc, entry, names);
  }
  for (TreeEntry* entry : entries) {
    if (cancelled()) return -1;
    if (entry->writer.jolietNameLength == 0 && AssignJolietName(doc, entry, names) == 0)
      return unnamed(entry, u"No unique Joliet name could be made for this item:");
  }
  return 0;
}

int ComputeFolderRecordSizes(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks) {
  // Checked before the folder is changed. As parents are visited before their children, the folder
  // reported is the first one met at level 9.
  if (TooDeepForIsoLevel(doc, folder)) {
    std::u16string path = BuildEntryPath(doc, folder);
    ReportPrepareFailure(GetLangString(0, u"ISO 9660 with names of 8.3 or 30 characters holds at most 8 levels of "
                                          u"folders. Choose long names, or move this folder up:"),
                         path);
    return -1;
  }
  if (AddDotEntries(folder) != 0) {
    g_lastErrorCode = ERR_OUT_OF_MEMORY;
    return -1;
  }
  if (AssignFolderNames(doc, folder, callbacks) != 0) return -1;
  const bool videoCd = doc->videoCdKind != 0;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    int nameLength = static_cast<int>(entry->isoName.size());
    if (IsDotName(entry->name)) {
      nameLength = 1;
      // The root record is 8 bytes plus a one-byte name; the rounding below turns 9 into 10. The
      // sum must equal what WriteRecords produces, or BuildTables refuses the table.
      if (IsRootDot(doc, folder, entry)) g_isoPathTableSize += 9;
    } else if (entry->folder != nullptr) {
      g_isoPathTableSize += static_cast<uint32_t>(nameLength + 8 + (nameLength % 2));
    } else if (videoCd) {
      nameLength += 2;  // ";1"
    }
    g_isoPathTableSize = RoundUpEven(g_isoPathTableSize);
    // The pad byte keeps the length even: a name of 11 bytes gives 33 + 11 = 44, one of 12 gives
    // 33 + 12 + 1 = 46. On a Video CD a file name of 12 counts as 14, giving 33 + 14 + 1 + 14 =
    // 62.
    const int recordLength = 33 + nameLength + ((nameLength % 2) == 0 ? 1 : 0) + (videoCd ? 14 : 0);
    if (recordLength > kMaxIsoRecordLength) {
      ReportPrepareFailure(GetLangString(0, u"The name of this item is too long for an ISO 9660 directory record:"),
                           EntryDisplayPath(doc, entry));
      return -1;
    }
    entry->isoRecord[ISO_REC_NAME_LENGTH] = static_cast<uint8_t>(nameLength);
    entry->isoRecord[ISO_REC_LENGTH] = static_cast<uint8_t>(recordLength);
  }
  // Sorting comes before summing because the space lost at sector ends depends on the sequence of
  // the record lengths.
  SortIsoEntries(folder);
  folder->writer.isoDirectorySize = SumDirectorySize(folder->writer.firstIso, true);
  return 0;
}

int SortFolderEntries(ImageDocument* doc, TreeFolder* folder) {
  const bool videoCd = doc->videoCdKind != 0;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    const bool dot = IsDotName(entry->name);
    if (dot) {
      if (IsRootDot(doc, folder, entry)) g_jolietPathTableSize += 10;
    } else if (entry->folder != nullptr) {
      g_jolietPathTableSize = RoundUpEven(g_jolietPathTableSize + static_cast<uint32_t>(entry->writer.jolietNameLength) + 8);
    }
    // Joliet names are counted in bytes, two per character and thus even, so 33 plus the pad byte
    // is a constant 34. A dot entry has a one-byte name and no pad, which is 34 too.
    int recordLength = dot ? 34 : 34 + entry->writer.jolietNameLength;
    if (videoCd) recordLength += (entry->folder == nullptr && !dot ? 4 : 0) + 14;
    // Without a Joliet level no Joliet directory is written, so a name that is too long for its
    // record is no reason to stop.
    if (recordLength > kMaxIsoRecordLength && doc->jolietLevel != 0) {
      ReportPrepareFailure(GetLangString(0, u"The name of this item is too long for a Joliet directory record:"),
                           EntryDisplayPath(doc, entry));
      return -1;
    }
    entry->writer.jolietRecordLength = recordLength;
  }
  SortJolietEntries(folder);
  folder->writer.jolietDirectorySize = SumDirectorySize(folder->writer.firstJoliet, false);
  return 0;
}

int ComputeRecordSizesTree(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks) {
  return WalkFolders(folder, true, [&](TreeFolder* current) { return ComputeFolderRecordSizes(doc, current, callbacks); });
}

int SortFolderTree(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* /*callbacks*/) {
  return WalkFolders(folder, false, [&](TreeFolder* current) { return SortFolderEntries(doc, current); });
}

int PrepareTreeForWriting(ImageDocument* doc, ProgressCallbacks* callbacks) {
  if (doc == nullptr || doc->rootFolder == nullptr) return 0;
  TreeFolder* root = doc->rootFolder;
  // Runs even when ISO 9660 is off, since the dot entries and the ISO links that the Joliet sort
  // starts from are made here.
  if (ComputeRecordSizesTree(doc, root, callbacks) != 0) return 0;
  if (JolietWritten(doc) && SortFolderTree(doc, root, callbacks) != 0) return 0;
  // "." sorts before everything else, so the first ISO entry of the root is its "." entry, which
  // from now on serves as the root's own entry.
  root->ownEntry = root->writer.firstIso;
  return 1;
}

// ---- orders ----

int CompareIsoNames(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // "." is stored as "\0" and ".." as "\1" (or given as the dots themselves).
  auto dotRank = [](std::string_view name) {
    if (name == std::string_view("\0", 1) || name == ".") return 0;
    if (name == "\1" || name == "..") return 1;
    return 2;
  };
  const int rankA = dotRank(a);
  const int rankB = dotRank(b);
  if (rankA != rankB) return rankA - rankB;
  if (rankA < 2) return 0;
  // ';' before '.' before every other byte, so that names sort before their extensions and
  // versions.
  auto key = [](char ch) {
    if (ch == ';') return 0;
    if (ch == '.') return 1;
    // The cast keeps bytes above 127 from turning negative and sorting first. With these keys
    // "A.TXT" precedes "A-B" (1 against 45 + 2 = 47), although '-' is the smaller byte.
    return static_cast<int>(static_cast<unsigned char>(ch)) + 2;
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Versions are not compared: "A;1" and "A;2" count as equal, and the stable sort leaves them
    // in list order.
    if (a[i] == ';' && b[i] == ';') return 0;
    const int difference = key(a[i]) - key(b[i]);
    if (difference != 0) return difference;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareJolietNames(const TreeEntry* a, const TreeEntry* b) {
  const bool namedA = a->writer.jolietNameLength != 0;
  const bool namedB = b->writer.jolietNameLength != 0;
  // An entry without a Joliet name goes before the named ones, and two such entries are equal.
  if (!namedA || !namedB) return static_cast<int>(namedA) - static_cast<int>(namedB);
  // UCS-2 big-endian byte order equals the order of the 16-bit units as numbers.
  const std::u16string_view x = a->jolietName;
  const std::u16string_view y = b->jolietName;
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

namespace {
template <typename Less, typename Link>
TreeEntry* LinkSorted(std::vector<TreeEntry*> entries, Less less, Link link) {
  std::stable_sort(entries.begin(), entries.end(), less);
  // Every link is rewritten, the last one to null, so nothing of an earlier order survives.
  for (std::size_t i = 0; i < entries.size(); ++i) link(entries[i], i + 1 < entries.size() ? entries[i + 1] : nullptr);
  return entries.empty() ? nullptr : entries.front();
}
}  // namespace

TreeEntry* SortIsoEntries(TreeFolder* folder) {
  folder->writer.firstIso = LinkSorted(
      FolderEntries(folder),
      [](const TreeEntry* a, const TreeEntry* b) { return CompareIsoNames(a->isoName, b->isoName) < 0; },
      [](TreeEntry* entry, TreeEntry* next) { entry->writer.nextIso = next; });
  return folder->writer.firstIso;
}

TreeEntry* SortJolietEntries(TreeFolder* folder) {
  std::vector<TreeEntry*> entries;
  // Starting from the ISO order means that entries with equal Joliet names keep their ISO
  // sequence.
  for (TreeEntry* entry = folder->writer.firstIso; entry != nullptr; entry = entry->writer.nextIso)
    entries.push_back(entry);
  // A folder that was never put in ISO order is taken as its list stands.
  if (entries.empty()) entries = FolderEntries(folder);
  folder->writer.firstJoliet = LinkSorted(
      std::move(entries), [](const TreeEntry* a, const TreeEntry* b) { return CompareJolietNames(a, b) < 0; },
      [](TreeEntry* entry, TreeEntry* next) { entry->writer.nextJoliet = next; });
  return folder->writer.firstJoliet;
}

uint32_t SumDirectorySize(const TreeEntry* first, bool iso) {
  uint32_t offset = 0;
  for (const TreeEntry* entry = first; entry != nullptr; entry = iso ? entry->writer.nextIso : entry->writer.nextJoliet) {
    const uint32_t length = iso ? entry->isoRecord[ISO_REC_LENGTH] : static_cast<uint32_t>(entry->writer.jolietRecordLength);
    // A record may not cross a sector end, and one that would end exactly on it moves on as well:
    // at offset 2014 a record of 34 reaches 2048, so it starts at 2048 and the offset becomes
    // 2082. The result is not rounded up to a whole sector; CompleteDirectoryRecords does that for
    // the ISO size.
    if ((offset % kSectorBytes) + length >= kSectorBytes) offset = (offset / kSectorBytes + 1) * kSectorBytes;
    offset += length;
  }
  return offset;
}
