// Which password opens which items of an archive. An archive made in steps may hold items of
// several passwords (`zip -P a x.zip f; zip -P b x.zip g`, or a 7z updated with another
// password): a password that opens some of its items may not open the others, and nothing in
// the archive says which ones it opens. A 7z encrypts each block of packed data as a whole, so
// its items share their block's password; a zip encrypts each item by itself.
//
// The test decodes the first bytes of an item. A zip checks a password before its data (one
// byte of ZipCrypto's header, two of WinZip AES's), so that the library tells a wrong one at
// once, and the bytes after add little; a 7z checks none, and the decoder finds out from the
// data it decodes: a wrong password gives bytes that a decoder refuses within a few kilobytes.
// So the test stops after kProbeBytes, or at the item's end (where its CRC is checked), and a
// mount of a large archive costs one short decoding per block (per item in a zip), not the
// archive's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ImageDocument;
struct TreeEntry;

// Decodes each of `items` with `password` for the library's verdict on it: kOpResultOk when its
// first bytes (all of it, for a small one) came out intact, else the library's result for it (a
// wrong password, a data or CRC error, ...); -1 when it could not be tried.
std::vector<int32_t> ProbeItemsPassword(ImageDocument* document, std::span<const int> items,
                                        const std::u16string& password);

// Whether `password` opens another encrypted item than those `excluded` (the smallest, the
// cheapest to decode): 1 it does (and when it is the archive's password, that is proven), 0 it
// does not, -1 there is no other item to try it on.
int ProveArchivePassword(ImageDocument* document, const std::u16string& password, std::span<const int> excluded);

// The block of packed data that holds `item`, where the archive has blocks (a 7z's); nullopt
// elsewhere.
std::optional<uint64_t> ArchiveBlockOf(ImageDocument* document, int item);

// The encrypted items with data, by the password they share: a 7z's block, else each item alone.
struct PasswordGroup {
  std::vector<int> items;  // ascending; the first is the one tried
  int password = -1;       // the index of the password that opens it; -1 none known yet
};
std::vector<PasswordGroup> ArchivePasswordGroups(ImageDocument* document);

// Tries `passwords[index]` on each group that no password opened yet; how many it opened. A
// group whose item that password does not decode for other reasons than the password (a zip's
// item that passed the password check, a method the library lacks) counts as opened by it when
// it opened another group: its reads fail as damage does. A 7z block whose data fail is left for
// another password: nothing told it from a wrong one.
int TryPasswordOnGroups(ImageDocument* document, std::vector<PasswordGroup>& groups,
                        const std::vector<std::u16string>& passwords, int index);

// Every item of a group takes the group's password from now on (a drive's decoding asks nobody);
// the items of a group none opened take the archive's own, and fail.
void UseGroupPasswords(ImageDocument* document, const std::vector<PasswordGroup>& groups,
                       std::vector<std::u16string> passwords);

// The file entries of the tree that read one of `items` (ascending), in the tree's order.
std::vector<TreeEntry*> EntriesReadingItems(ImageDocument* document, std::span<const int> items);
