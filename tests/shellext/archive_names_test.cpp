/*
 * Checks how archive names and target folders are derived from selected paths, and how extensions
 * are classified. These are computations on path strings: MakeArchiveName learns what is a folder
 * from a callback, so the made-up paths need not exist on disk.
 */
#include "shellext/archive_names.h"

#include <gtest/gtest.h>

#include <set>

namespace shellext {
namespace {

struct NameCase {
  std::vector<std::u16string> selection;
  std::u16string extension;
  std::u16string wantPath;
  std::u16string wantName;
};

TEST(ArchiveNamesTest, ProposedArchiveFollowsTheSelection) {
  const std::set<std::u16string> folders = {u"/d/data", u"/d/photos/2009", u"/"};
  const auto isFolder = [&](const std::u16string& path) { return folders.count(path) != 0; };
  // One item gives its own name, minus the extension, in its own folder; several take the name of
  // the folder that holds them, so two files in /d/photos/2009 give 2009.zip there. The root has
  // no name to lend, so selections that depend on it, like an empty one, give empty strings.
  const NameCase cases[] = {
      {{u"/d/report.doc"}, u"zip", u"/d/report.zip", u"report.zip"},
      {{u"/d/data"}, u"7z", u"/d/data.7z", u"data.7z"},
      {{u"/d/readme"}, u"zip", u"/d/readme.zip", u"readme.zip"},
      {{u"/d/my.dir/readme"}, u"kvf", u"/d/my.dir/readme.kvf", u"readme.kvf"},
      {{u"/d/photos/2009/a.jpg", u"/d/photos/2009/b.jpg"}, u"zip", u"/d/photos/2009/2009.zip", u"2009.zip"},
      {{u"/a.txt", u"/b.txt"}, u"zip", u"", u""},
      {{u"/"}, u"zip", u"", u""},
      {{}, u"zip", u"", u""},
  };
  for (const NameCase& c : cases) {
    const ArchiveName got = MakeArchiveName(c.selection, c.extension, isFolder);
    EXPECT_EQ(got.path, c.wantPath) << (c.selection.empty() ? "(none)" : std::string(c.selection[0].begin(), c.selection[0].end()));
    EXPECT_EQ(got.name, c.wantName);
  }
}

TEST(ArchiveNamesTest, ExtensionListsIgnoreCaseAndLookAtTheLastDot) {
  EXPECT_TRUE(IsImageExtension(ExtensionOf(u"/d/x.ISO")));
  EXPECT_FALSE(IsImageExtension(ExtensionOf(u"/d/x.iso.bak")));
  EXPECT_TRUE(IsArchiveExtension(ExtensionOf(u"/d/set.part1.RAR")));
  // The last dot here belongs to a folder, so the name itself has no extension.
  EXPECT_FALSE(IsArchiveExtension(ExtensionOf(u"/d/my.iso/name")));
  EXPECT_FALSE(IsImageExtension(ExtensionOf(u"/d/a.zip")));
  EXPECT_EQ(ArchiveFolderName(u"/d/x/set.part1.rar"), u"/d/x/set.part1");
  // The space left before the removed extension is trimmed as well.
  EXPECT_EQ(ArchiveFolderName(u"/d/x/My Archive .rar"), u"/d/x/My Archive");
  EXPECT_EQ(ParentFolder(u"/a.zip"), u"/");
  EXPECT_EQ(ReplaceExtension(u"/d.x/readme", u"zip"), u"/d.x/readme.zip");
}

}  // namespace
}  // namespace shellext
