// The modes and links of the items a drag or copy hands over. The extraction writes every item
// as a plain file of the usual mode; the files of a transfer then take the mode each item's
// source stored, and an item that is a symbolic link (an archive's link, whose data is its
// target) becomes the link it is. Another window of the program adds such a link as a link
// (core/add_files.h), and a file manager copies it as one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TreeEntry;

struct TransferItemMode {
  std::u16string path;  // the file the extraction writes for the entry
  uint32_t mode = 0;    // st_mode as the entry's source stored it
};

// Worked out before the extraction (the tree may change while its progress loop runs): the
// files under `folder` (with a trailing "/") that the items and what lies below them become,
// for each entry that has a stored mode; folders before what they hold.
std::vector<TransferItemMode> PlanTransferItemModes(std::u16string_view folder, const std::vector<TreeEntry*>& items);

// Gives the written files their modes and turns links into links. A file the extraction did not
// write, or one that changed kind, is left as it is. Every file stays readable by its owner and
// every folder open to its owner: another window reads them, and the work folder's clean-up
// removes them.
void ApplyTransferItemModes(const std::vector<TransferItemMode>& plan);
