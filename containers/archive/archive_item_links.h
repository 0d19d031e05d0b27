// Tar items whose bytes are not their own: hard links, which read the item that holds their
// data, sparse files of the pax format, whose stored data begin with a map of their holes, and
// header records left without their member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/archive/sevenzip_abi.h"
#include "core/left_out_entries.h"

struct ArchiveState;
struct TreeEntry;

// An item's path property as stored; empty when it has none.
std::u16string ItemPathText(sevenzip::IInArchive* handler, uint32_t index, sevenzip::PROPID id);
// The item's path as stored: the library's, or where it reads a tar header otherwise, the path
// GNU tar gives (ArchiveState::memberPaths).
std::u16string ItemStoredPath(const ArchiveState* state, sevenzip::IInArchive* handler, uint32_t index);
// The item path as the tree keys it ("a/b" for "./a//b", "a\b" read as "a/b").
std::u16string TreePathKey(std::u16string_view text);

// What opening does with one item beyond what the library says of it.
struct TarItemPlan {
  std::optional<LeftOutReason> leftOut;  // why it stays out of the tree, if it does
  std::u16string realPath;               // a pax sparse file's real name (else empty)
  std::optional<uint64_t> realSize;      // a pax sparse file's real size
};

// Per item:
//  - a hard link whose target is not in the archive (deleted from it, or never stored) or that
//    leads round in a circle has no data: written empty it would pass for a file that is, so it
//    stays out of the tree;
//  - a sparse file of the pax format in the layout makers write today ("1.0": a map of its
//    regions ahead of their data) gets its real name and size and is marked `paxSparse`, so
//    that its bytes are expanded as they are written; one of the older layouts, whose map lies
//    in pax records the library does not hand over, stays out of the tree, as do its links.
//  - a header record the library hands over as a member (a pax extended header or a GNU long
//    name whose member is cut off or damaged) stays out of the tree: it is named, not written.
// Sets each resolved link's `linkTarget` to the item that holds its data. `isTar` tells whether
// the items are a tar's.
std::vector<TarItemPlan> ResolveTarItems(sevenzip::IInArchive* handler, ArchiveState* state, bool isTar);

// The path a left-out item is named by, as the tree keys it: a pax sparse file's real name (from
// its records, else its stored name without the folder "GNUSparseFile.N" makers put it in), or
// the item's path.
std::u16string LeftOutItemPath(const ArchiveState* state, sevenzip::IInArchive* handler, uint32_t index);

// Gives each resolved hard link's tree entry (`entries` holds the entry of each item, or null)
// the size of the item that holds its data.
void SizeHardLinks(ArchiveState* state, const std::vector<TreeEntry*>& entries);
