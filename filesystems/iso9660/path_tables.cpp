// Builds the ISO 9660 and Joliet path tables (ECMA-119 9.4): one record per folder, parents
// before children, siblings by identifier; a folder's number is its position. The records'
// directory LBAs come from the layout; a table of a length other than the one the layout
// reserved, or one with more folders than its 16-bit numbers can hold, is refused before any
// sector is written.
#include "filesystems/iso9660/path_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/byte_order.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "filesystems/iso9660/volume_descriptors.h"
#include "filesystems/iso9660/writer_tree_walk.h"

std::vector<uint8_t> g_isoPathTableL;
std::vector<uint8_t> g_isoPathTableM;
std::vector<uint8_t> g_jolietPathTableL;
std::vector<uint8_t> g_jolietPathTableM;

namespace {

// One folder of a table: its identifier as stored in the table (8-bit ISO name, or the Joliet
// name in big-endian bytes), its directory LBA and its parent's slot.
struct PathFolder {
  TreeFolder* folder = nullptr;
  std::string identifier;
  uint32_t lba = 0;
  size_t parent = 0;  // index in the table; the root is its own parent
  uint32_t number = 0;
};

std::string JolietIdentifier(std::u16string_view name) {
  std::string bytes(name.size() * 2, '\0');
  for (size_t i = 0; i < name.size(); ++i) PutBe16(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * i, name[i]);
  return bytes;
}

void ReportTooManyFolders() {
  AppMessageBox(GetLangString(0, u"The image holds more than 65,535 folders, which ISO 9660 and Joliet cannot "
                                 u"number. Reduce the number of folders or write the image with UDF only."),
                MB_ICONERROR);
  g_lastErrorCode = ERR_CANCELLED;
}

void ReportBadTable(const char16_t* which) {
  std::u16string text = GetLangString(0, u"Internal error: the %s path table does not match its planned size. "
                                         u"The image was not written.");
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, which);
  AppMessageBox(text, MB_ICONERROR);
  g_lastErrorCode = ERR_OPEN_FAILED;
}

enum class Collect { kOk, kTooMany, kBroken };

// Collects the folders in preorder of the given order with their parents' slots.
Collect CollectFolders(ImageDocument* doc, WriterOrder order, std::vector<PathFolder>* out) {
  out->clear();
  const bool joliet = order == WriterOrder::kJoliet;
  bool tooMany = false;
  ForEachFolder(doc->rootFolder, order, [&](TreeFolder* f, TreeEntry* own) {
    if (out->size() >= static_cast<size_t>(kMaxPathTableFolders)) {
      tooMany = true;
      return false;
    }
    PathFolder p;
    p.folder = f;
    p.lba = joliet ? f->writer.jolietDirectorySector : f->writer.isoDirectorySector;
    if (own != nullptr) p.identifier = joliet ? JolietIdentifier(own->jolietName) : own->isoName.str();
    out->push_back(std::move(p));
    return true;
  });
  if (tooMany) return Collect::kTooMany;
  std::unordered_map<const TreeFolder*, size_t> slots;
  for (size_t i = 0; i < out->size(); ++i) slots.emplace((*out)[i].folder, i);
  for (size_t i = 1; i < out->size(); ++i) {
    const auto parent = slots.find((*out)[i].folder->parentFolder);
    // A parent outside the walk would be a broken tree; never write a table that points nowhere.
    if (parent == slots.end() || parent->second >= i) return Collect::kBroken;
    (*out)[i].parent = parent->second;
  }
  return Collect::kOk;
}

// Sorts by parent number, then identifier (unsigned bytes, a prefix first), renumbering until
// the order is stable; returns the folders in table order with their numbers set.
std::vector<PathFolder> OrderForTable(std::vector<PathFolder> folders) {
  if (folders.empty()) return folders;
  // Slot numbers refer to positions in `folders`, which never moves; `order` is what is sorted.
  std::vector<size_t> order(folders.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = 0; i < folders.size(); ++i) folders[i].number = static_cast<uint32_t>(i + 1);
  for (;;) {
    std::stable_sort(order.begin() + 1, order.end(), [&](size_t a, size_t b) {
      const uint32_t pa = folders[folders[a].parent].number;
      const uint32_t pb = folders[folders[b].parent].number;
      if (pa != pb) return pa < pb;
      return folders[a].identifier < folders[b].identifier;
    });
    bool changed = false;
    for (size_t position = 0; position < order.size(); ++position) {
      const auto number = static_cast<uint32_t>(position + 1);
      if (folders[order[position]].number != number) {
        folders[order[position]].number = number;
        changed = true;
      }
    }
    if (!changed) break;
  }
  std::vector<PathFolder> sorted;
  sorted.reserve(folders.size());
  for (size_t slot : order) sorted.push_back(folders[slot]);
  // Parents by their final number.
  for (PathFolder& p : sorted) p.parent = folders[p.parent].number;
  return sorted;
}

// Writes the records into both tables; the byte length written, or SIZE_MAX when the records
// would not fit the buffers.
size_t WriteRecords(const std::vector<PathFolder>& sorted, std::vector<uint8_t>& l, std::vector<uint8_t>& m) {
  size_t at = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const PathFolder& p = sorted[i];
    const std::string name = i == 0 ? std::string(1, '\0') : p.identifier;
    if (name.empty() || name.size() > 255) return SIZE_MAX;
    const size_t length = 8 + name.size() + (name.size() % 2);
    if (length > l.size() - at) return SIZE_MAX;
    uint8_t* rl = l.data() + at;
    uint8_t* rm = m.data() + at;
    rl[0] = rm[0] = static_cast<uint8_t>(name.size());
    rl[1] = rm[1] = 0;
    PutLe32(rl + 2, p.lba);
    PutBe32(rm + 2, p.lba);
    PutLe16(rl + 6, static_cast<uint16_t>(p.parent));
    PutBe16(rm + 6, static_cast<uint16_t>(p.parent));
    std::memcpy(rl + 8, name.data(), name.size());
    std::memcpy(rm + 8, name.data(), name.size());
    at += length;
  }
  return at;
}

int BuildTables(ImageDocument* doc, WriterOrder order, uint32_t plannedSize, int32_t sectors,
                std::vector<uint8_t>& l, std::vector<uint8_t>& m, const char16_t* which) {
  std::vector<PathFolder> folders;
  const Collect collected = CollectFolders(doc, order, &folders);
  if (collected != Collect::kOk) {
    if (collected == Collect::kTooMany) {
      ReportTooManyFolders();
    } else {
      ReportBadTable(which);
    }
    return -1;
  }
  const std::vector<PathFolder> sorted = OrderForTable(std::move(folders));
  for (const PathFolder& p : sorted) {
    if (order == WriterOrder::kJoliet) {
      p.folder->writer.jolietFolderNumber = static_cast<int32_t>(p.number);
    } else {
      p.folder->writer.isoFolderNumber = static_cast<int32_t>(p.number);
    }
  }
  l.assign(static_cast<size_t>(std::max(sectors, 0)) * 2048, 0);
  m.assign(l.size(), 0);
  const size_t written = WriteRecords(sorted, l, m);
  if (written != plannedSize) {
    l.clear();
    m.clear();
    ReportBadTable(which);
    return -1;
  }
  return 0;
}

void SetRecordExtent(TreeEntry* entry, uint32_t lba, uint32_t length) {
  PutBothEndian32(&entry->isoRecord[ISO_REC_EXTENT], lba);
  PutBothEndian32(&entry->isoRecord[ISO_REC_DATA_LENGTH], length);
}

}  // namespace

void CompleteDirectoryRecords(ImageDocument*, TreeFolder* folder) {
  ForEachFolder(folder, WriterOrder::kIso, [](TreeFolder* f, TreeEntry*) {
    const TreeFolder* parent = f->parentFolder != nullptr ? f->parentFolder : f;
    for (TreeEntry* e = f->writer.firstIso; e != nullptr; e = e->writer.nextIso) {
      const TreeFolder* target = nullptr;
      if (e->name == u".") {
        target = f;
      } else if (e->name == u"..") {
        target = parent;
      } else if (IsSubfolderEntry(e)) {
        target = e->folder;
      }
      if (target != nullptr) {
        const uint32_t length = RoundUpToSector(target->writer.isoDirectorySize);
        SetRecordExtent(e, target->writer.isoDirectorySector, length);
        if (IsSubfolderEntry(e)) {
          e->dataLba = target->writer.isoDirectorySector;
          e->size = length;
        }
      } else {
        // The record must describe the data actually written; sizes of 4 GiB and more never
        // reach an ISO 9660 tree (the job refuses them first).
        SetRecordExtent(e, e->size != 0 ? e->dataLba : 0, static_cast<uint32_t>(e->size));
      }
    }
    return true;
  });
}

int BuildIsoPathTables(ImageDocument* doc) {
  return BuildTables(doc, WriterOrder::kIso, g_isoPathTableSize, g_isoPathTableSectors, g_isoPathTableL,
                     g_isoPathTableM, u"ISO 9660");
}

int BuildJolietPathTables(ImageDocument* doc) {
  return BuildTables(doc, WriterOrder::kJoliet, g_jolietPathTableSize, g_jolietPathTableSectors,
                     g_jolietPathTableL, g_jolietPathTableM, u"Joliet");
}

int BuildPathTables(ImageDocument* doc) {
  if (doc == nullptr || doc->rootFolder == nullptr) return 0;
  CompleteDirectoryRecords(doc, doc->rootFolder);
  SetIsoRootRecord(doc);
  if (doc->jolietLevel != 0) SetJolietRootRecord(doc);
  if (IsoTreeWritten(doc)) {
    if (BuildIsoPathTables(doc) != 0) return 0;
    if (JolietTreeWritten(doc) && BuildJolietPathTables(doc) != 0) return 0;
  }
  return 1;
}

void FreePathTableBuffers() {
  for (std::vector<uint8_t>* table : {&g_isoPathTableL, &g_isoPathTableM, &g_jolietPathTableL, &g_jolietPathTableM}) {
    table->clear();
    table->shrink_to_fit();
  }
}
