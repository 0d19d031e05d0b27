// Archive documents: an archive opened through the archive library becomes an ordinary
// ImageDocument of kind DOC_KIND_ARCHIVE whose directory tree lists the archive's items, so the
// views, the extraction, the image writer and the burner treat it like a disc image. What only
// an archive has lives in the document's ArchiveState: the open handlers, one ArchiveItem per
// item, the password, the temporary cache and the extraction worker.
//
// Item paths come from the archive and are untrusted: every path is cut into components, and
// empty, "." and ".." components are dropped before anything reaches the tree, so no entry
// name can climb out of its folder or carry a separator.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/archive/archive_open.h"
#include "containers/archive/archive_tree_names.h"
#include "core/entry_data.h"
#include "core/image_document.h"

struct ArchiveTempCache;
struct ArchiveExtractRequest;

// Bytes of an item that the temporary cache stores under one piece-table slot.
inline constexpr uint64_t kArchivePieceSize = uint64_t{1} << 20;
// Size of an item whose archive gives none: learned by extracting it.
inline constexpr uint64_t kArchiveUnknownSize = kUnknownEntrySize;

// What the archive says of one of its items. It points to no tree entry: entries point to
// their item (TreeEntry::archiveItem), and since a copy the user makes inside the document
// reads the item of its original, several entries may read one item, and any of them may be
// deleted.
struct ArchiveItem {
  // Cache offset of each piece's slot, 0 = not stored. Grows as data arrives for an item
  // whose size is unknown.
  std::vector<uint64_t> pieces;
  bool piecesReady = false;         // the table was made (pieces may be empty for size 0)
  uint64_t bytesCached = 0;         // highest item offset written; everything below is present
  int32_t encrypted = 0;
  uint64_t packedSize = 0;
  int32_t failed = 0;               // extraction into the cache failed; not tried again
  // The library's result (kOpResult*) for an item it found damaged (a CRC or data error, a
  // cut) while it extracted it into the cache; 0 when it gave none.
  int32_t verdict = 0;
  int32_t isDirectory = 0;
  // The item's size as the archive states it (kArchiveUnknownSize when absent); kept here and
  // not only in the entry, because the user may edit or delete the entry.
  uint64_t size = kArchiveUnknownSize;
  int32_t complete = 0;             // the whole item reached the cache (its size is then known)
  // A hard link of a tar holds no data of its own: the index of the item that holds it, or -1.
  int32_t linkTarget = -1;
  // A sparse file of the pax format: the library's bytes are its map and data, which are
  // expanded to `size` bytes as they are written (sparse_expand_stream.h).
  bool paxSparse = false;
  // The archive is cut inside the item's data: they end early whatever the password.
  bool dataCutOff = false;
  // The password it takes, when a mount found it to be another than the archive's own: an index
  // into ArchiveState::groupPasswords; -1 the archive's password.
  int32_t passwordSlot = -1;
};

struct ArchiveState {
  ArchiveState();
  ~ArchiveState();
  ArchiveState(const ArchiveState&) = delete;
  ArchiveState& operator=(const ArchiveState&) = delete;

  // The open handlers, their default item names and formats (OpenArchiveLink fills it).
  ArchiveLink link;

  // --- items ---
  std::vector<ArchiveItem> items;
  int32_t itemCount = 0;
  // While the tree is built: the names its folders hold, and the files named "." or ".." that
  // got a name of their own, which yields to a real item that comes later under that name.
  ArchiveTreeNames treeNames;

  // Where the library reads a tar header otherwise than GNU tar and bsdtar, the path they give,
  // by item (tar_member_paths.h); empty, or an empty text for an item, where the library's stands.
  std::vector<std::u16string> memberPaths;

  // --- temporary cache and worker (extraction_worker.h) ---
  std::unique_ptr<ArchiveTempCache> tempCache;
  uint64_t cacheWritePosition = 0;
  int32_t solidExtracted = 0;
  std::unique_ptr<ArchiveExtractRequest> request;

  // --- password (QueryArchivePassword of the operations stores into these) ---
  int32_t passwordGiven = 0;
  std::u16string password;
  int32_t hasEncryptedItems = 0;
  int32_t passwordAsked = 0;
  // The password given has decoded an encrypted item intact (or the archive's encrypted names):
  // from then on a CRC error is the item's damage. Before, it may be the password's: ZipCrypto
  // checks a password by one byte, and lets about one wrong password in 256 through to the data.
  int32_t passwordProven = 0;
  // The item whose CRC or data error was taken for a wrong password, and the password it was
  // read with: the same password given again for it proves that its data is damaged.
  int32_t suspectItem = -1;
  std::u16string suspectPassword;
  // The passwords of an archive made in steps with several, as a mount found them: the items
  // that take one of these (ArchiveItem::passwordSlot) are decoded with it.
  std::vector<std::u16string> groupPasswords;
  // While a save reads its output's items (HoldPasswordQuestionsAfterAWrongOne): a read met a
  // wrong password, and the reads after it fail as it did instead of asking again.
  bool holdQuestionsAfterWrongPassword = false;
  bool wrongPasswordMet = false;
  // Taken for the password's state above by a decoding that asks nobody (a sink's): a drive
  // decodes items of one document on several threads at once.
  std::mutex passwordLock;

  // Volumes of the set read from where the user named them, not beside the archive: the paths
  // where they belong (CArchiveOpenCallback::volumesReadElsewhere).
  std::vector<std::u16string> volumesReadElsewhere;

  int32_t solid = 1;                // 1 until read from kpidSolid
  uint64_t totalPackedSize = ~uint64_t{0};
};

// The item whose bytes item `index` reads: its link target for a hard link, else itself.
inline int DataItemOf(const ArchiveState& state, int index) {
  const int32_t target = state.items[static_cast<size_t>(index)].linkTarget;
  return target >= 0 ? target : index;
}

// The handler that item indexes refer to: the inner one when an inner archive was opened.
sevenzip::IInArchive* GetActiveArchive(const ArchiveState* state);

// Open modes of OpenArchiveDocument.
enum ArchiveOpenMode : int {
  ARCHIVE_OPEN_TREE = 0,      // build the directory tree (normal open for browsing)
  ARCHIVE_OPEN_PASSWORD = 1,  // no tree; ask for the password at once when items are encrypted
};

// Opens the archive at `path` (disk path, "/" separators) as a new document; null on failure
// with *outCode 8 (unsupported), 14 (password needed and not given), 18 (wrong password or
// data error) or 0 (out of memory). Nothing stays allocated on failure. A disc image that is the
// archive's single item opens as an image document instead (archive_item_image.h), its folders
// read when they are first shown when `deferFolderReads` asks for it, as a plain image file's.
ImageDocument* OpenArchiveDocument(std::u16string_view path, int mode, int registrySlot, int* outCode,
                                   bool deferFolderReads = false);

// Adds item `index` of the handler to the document's tree; the entry, or null when the item
// cannot be named (then it is absent from the tree).
// `realPath`, when given, stands for the item's stored path (a pax sparse file's real name).
TreeEntry* AddArchiveItemToTree(ImageDocument* document, sevenzip::IInArchive* handler,
                                std::u16string_view defaultName, uint32_t index, std::u16string_view realPath = {});

// The components of an item path as they may enter the tree: split at "/" and "\", with empty,
// "." and ".." components dropped. Empty when nothing is left.
std::vector<std::u16string> SanitizeArchiveItemPath(std::u16string_view path);

int IsArchiveItemEncrypted(ImageDocument* document, const TreeEntry* entry);
// Sets the size an entry shows and its directory record states.
void SetEntrySize(TreeEntry* entry, uint64_t size);
// The item's own name in the archive (the last part of its path), for messages about the item
// where no entry is at hand; empty when the archive gives none.
std::u16string ArchiveItemName(ImageDocument* document, int index);

// Stores a password given for the archive (wide in the state, 8-bit as the document's open
// password) and marks it given. The operations' QueryArchivePassword calls it on acceptance.
void SetArchivePassword(ImageDocument* document, std::u16string_view password);

// Stops the worker, frees the cache, closes and releases the handlers and frees the state.
void FreeArchiveState(ImageDocument* document);

// The archive library's name of the format an archive document was opened as ("zip", "7z";
// the inner format of a split or compressed-tar archive); for a new archive "zip" or "7z" by its
// sub-kind; empty when neither is known.
std::u16string ArchiveFormatName(const ImageDocument* document);
// Lets the document's type name (core/document_names.h) name archive formats.
void RegisterArchiveFormatNames();
