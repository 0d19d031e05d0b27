/*
 * Derives archive and folder names from '/'-separated paths as text, and sorts items by extension
 * without regard to ASCII case. MakeArchiveName is the main path: a single item keeps its place
 * and gets a new or added extension, while several items share an archive named after their
 * folder. An empty string means that no name could be made, and callers have to test for it.
 */
#include "shellext/archive_names.h"

#include <algorithm>

#include "operations/shell_file_types.h"

namespace shellext {
namespace {

// Folds only A to Z; other letters must match exactly. The size test must come first, because
// std::equal reads as many units from `b` as `a` has.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

bool InList(std::span<const std::u16string_view> list, std::u16string_view extension) {
  return std::any_of(list.begin(), list.end(), [&](std::u16string_view e) { return EqualNoCase(e, extension); });
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string FileNamePart(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string ParentFolder(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos) return {};
  return std::u16string(path.substr(0, slash == 0 ? 1 : slash));
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string joined(folder);
  // An empty folder also gets the '/', so joining "" and "a" gives the absolute "/a".
  if (joined.empty() || joined.back() != u'/') joined.push_back(u'/');
  return joined.append(name);
}

std::u16string AppendExtension(std::u16string_view path, std::u16string_view extension) {
  if (path.empty()) return {};
  std::u16string result(path);
  if (result.back() != u'.') result.push_back(u'.');
  return result.append(extension);
}

std::u16string ReplaceExtension(std::u16string_view path, std::u16string_view extension) {
  if (path.empty()) return {};
  const size_t slash = path.rfind(u'/');
  const size_t dot = path.rfind(u'.');
  // A dot before the last '/' belongs to a folder, so "/a.b/c" becomes "/a.b/c.zip" and not
  // "/a.zip". Only the last extension goes: "b.tar.gz" becomes "b.tar.zip".
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) {
    return AppendExtension(path, extension);
  }
  return std::u16string(path.substr(0, dot + 1)).append(extension);
}

std::u16string FolderArchiveName(std::u16string_view folder, std::u16string_view extension) {
  // Covers both the empty path and "/".
  if (folder.size() <= 1) return {};
  const size_t slash = folder.rfind(u'/');
  if (slash == std::u16string_view::npos || slash + 1 == folder.size()) return {};
  return AppendExtension(folder.substr(slash + 1), extension);
}

std::u16string ArchiveFolderName(std::u16string_view archivePath) {
  const std::u16string name = FileNamePart(archivePath);
  const size_t dot = name.rfind(u'.');
  // A name without a dot gets an empty stem on purpose: the folder would otherwise have the same
  // path as the archive.
  std::u16string_view stem = std::u16string_view(name).substr(0, dot == std::u16string::npos ? 0 : dot);
  while (!stem.empty() && IsBlank(stem.front())) stem.remove_prefix(1);
  while (!stem.empty() && IsBlank(stem.back())) stem.remove_suffix(1);
  // "." and ".." name the archive's own folder and its parent, and a name without a stem would
  // be the folder itself: such an archive gets a folder named for its kind and its whole name,
  // so that it stays inside and two such archives side by side do not share one.
  const bool onlyDots = std::all_of(stem.begin(), stem.end(), [](char16_t c) { return c == u'.'; });
  const std::u16string folder = ParentFolder(archivePath);
  // A bare file name has no parent, and JoinPath would turn it into a path under the root.
  auto beside = [&](std::u16string_view folderName) {
    return folder.empty() ? std::u16string(folderName) : JoinPath(folder, folderName);
  };
  // all_of is also true for an empty stem, so "/a/.7z" goes on to become "/a/7z archive (.7z)",
  // while "/a/x.zip" returns "/a/x" here.
  if (!onlyDots) return beside(stem);
  std::u16string_view kind = dot == std::u16string::npos ? std::u16string_view() : std::u16string_view(name).substr(dot + 1);
  while (!kind.empty() && IsBlank(kind.back())) kind.remove_suffix(1);
  std::u16string plain(kind);
  if (!plain.empty()) plain.push_back(u' ');
  plain.append(u"archive (").append(name).append(u")");
  return beside(plain);
}

// The result is a view into `path` and must not outlive it.
std::u16string_view ExtensionOf(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : path.substr(dot);
}

bool IsArchiveExtension(std::u16string_view extensionWithDot) { return InList(ShellArchiveExtensions(), extensionWithDot); }

bool IsImageExtension(std::u16string_view extensionWithDot) { return InList(ShellImageExtensions(), extensionWithDot); }

// `isFolder` is asked only for a single item. A folder keeps its full name, "/a/b.c" giving
// "/a/b.c.zip", while a file "/a/b.txt" gives "/a/b.zip".
ArchiveName MakeArchiveName(std::span<const std::u16string> selection, std::u16string_view extension,
                            const std::function<bool(const std::u16string&)>& isFolder) {
  ArchiveName result;
  if (selection.empty()) return result;
  if (selection.size() == 1) {
    const std::u16string& item = selection.front();
    if (item == u"/") return result;  // the root has no name to give
    result.path = isFolder(item) ? AppendExtension(item, extension) : ReplaceExtension(item, extension);
  } else {
    // Only the first item's parent counts: "/a/b/x" and "/a/b/y" give "/a/b/b.zip". Items directly
    // under "/" get no name.
    const std::u16string folder = ParentFolder(selection.front());
    const std::u16string name = FolderArchiveName(folder, extension);
    if (name.empty()) return result;
    result.path = JoinPath(folder, name);
  }
  result.name = FileNamePart(result.path);
  if (result.name.empty()) result.path.clear();
  return result;
}

}  // namespace shellext
