// Path-text rules of the file-manager menu: the archive that the Add entries propose, the
// folders the Extract entries extract to, and whether an item is an archive (offer extraction)
// or an image (offer burning). Only the texts are looked at, except where a rule asks whether an
// item is an existing folder. Paths use '/'; the root "/" plays the part of a drive root, and
// has no name of its own to give an archive.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace shellext {

// The text after the last '/'; empty when nothing follows.
std::u16string FileNamePart(std::u16string_view path);
// The path cut before its last '/' ("/" itself when that is the first character); empty without '/'.
std::u16string ParentFolder(std::u16string_view path);
// folder + "/" + name, without doubling a '/' that ends the folder.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);
// path + "." + extension, without doubling a '.' that ends the path; empty for an empty path.
std::u16string AppendExtension(std::u16string_view path, std::u16string_view extension);
// The extension of the last component replaced (or appended when it has none); empty for an empty path.
std::u16string ReplaceExtension(std::u16string_view path, std::u16string_view extension);
// The folder's own name with the extension appended; empty for "/" or a path without a name.
std::u16string FolderArchiveName(std::u16string_view folder, std::u16string_view extension);
// The folder beside the archive named by the archive's name cut before its last '.', blanks
// trimmed at both ends. A name that would leave no stem but dots ("...zip", " .7z") gets
// "KIND archive (NAME)" in its place ("zip archive (...zip)").
std::u16string ArchiveFolderName(std::u16string_view archivePath);

// The text from the last '.' of the path on (the whole path counts, so a '.' in a folder name
// does too); empty without '.'.
std::u16string_view ExtensionOf(std::u16string_view path);
[[nodiscard]] bool IsArchiveExtension(std::u16string_view extensionWithDot);
[[nodiscard]] bool IsImageExtension(std::u16string_view extensionWithDot);

struct ArchiveName {
  std::u16string path;
  std::u16string name;
};
// The archive the Add entries propose for `selection` with the given extension; both empty
// when no name can be made. `isFolder` tells whether a path is an existing folder.
ArchiveName MakeArchiveName(std::span<const std::u16string> selection, std::u16string_view extension,
                            const std::function<bool(const std::u16string&)>& isFolder);

}  // namespace shellext
