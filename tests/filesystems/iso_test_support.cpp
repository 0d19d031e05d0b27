/*
 * Opens image files through the document's open sequence, flattens the resulting tree into a map
 * from path to entry, and reads or patches bytes for comparison. The map holds pointers into the
 * document's own tree, so the document must outlive it, and an entry must be read with the
 * document it came from.
 */
#include "iso_test_support.h"

#include <fstream>
#include <iterator>

#include "core/directory_tree.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace fstest {

DocumentPtr OpenImage(const std::filesystem::path& path, int* code, int loadTree) {
  RegisterBuiltinFileSystems();
  const std::u16string path16 = platform::Utf8ToUtf16(path.string());
  const FileHandle file = platform::OpenFile(path16, platform::OpenMode::kRead);
  *code = -100;
  // A file that cannot be opened leaves -100 in *code, since OpenImageDocument is not reached to
  // replace it.
  if (file == kNoFile) return nullptr;
  return DocumentPtr(OpenImageDocument(path16, u"", file, loadTree, 0, code));
}

namespace {
void Collect(const TreeFolder* folder, const std::string& prefix, std::map<std::string, const TreeEntry*>* out,
             int depth) {
  if (depth > 64) return;  // the fixtures are shallow; a loop here would be the reader's fault
  for (const TreeEntry* entry = folder->firstEntry; entry; entry = entry->nextEntry) {
    if (entry->name == u"." || entry->name == u"..") continue;
    const std::string path = prefix + "/" + platform::Utf16ToUtf8(entry->name);
    (*out)[path] = entry;
    if (entry->IsDirectory() && entry->folder) Collect(entry->folder, path, out, depth + 1);
  }
}
}  // namespace

std::map<std::string, const TreeEntry*> CollectTree(const ImageDocument* doc) {
  std::map<std::string, const TreeEntry*> out;
  if (doc && doc->rootFolder) Collect(doc->rootFolder, "", &out, 0);
  return out;
}

// A failed read returns the text "<short read>", so comparing it with the expected bytes fails
// visibly.
std::string ReadEntryBytes(ImageDocument* doc, const TreeEntry* entry) {
  std::string bytes(EntryDataLength(doc, entry), '\0');
  const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  if (ReadEntryData(doc, const_cast<TreeEntry*>(entry), kNoFile, out, 0) != EntryRead::kOk) return "<short read>";
  return bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PatchFile(const std::filesystem::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both input and output keeps the existing content; output alone would truncate the
  // file before the patch is written.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fstest
