// Shared by the ISO 9660 and XBOX reader tests: opening an image file through the document's
// open sequence, walking the tree that resulted, reading an entry's bytes through
// ReadImageSectors, and small byte patches of image files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/image_document.h"
#include "support/document_ptr.h"

struct TreeEntry;

namespace fstest {

using DocumentPtr = testsupport::DocumentPtr;

// Opens the image with the built-in file systems registered; *code gets the open code. loadTree
// as OpenImageDocument takes it.
DocumentPtr OpenImage(const std::filesystem::path& path, int* code, int loadTree = 1);

// Every entry below the root except "." and "..", by its path ("/a/b", UTF-8).
std::map<std::string, const TreeEntry*> CollectTree(const ImageDocument* doc);

// The entry's size bytes from its first sector on, through ReadImageSectors.
std::string ReadEntryBytes(ImageDocument* doc, const TreeEntry* entry);

std::string ReadFile(const std::filesystem::path& path);
void PatchFile(const std::filesystem::path& path, uint64_t offset, const std::vector<uint8_t>& bytes);

}  // namespace fstest
