// Search in the document: WildcardMatch against fnmatch(FNM_CASEFOLD) over a table, the Name
// field's patterns, and the text search over an xorriso image against grep -rlia on the same
// tree, with a match that straddles a 262,144-byte read and a file in UTF-16.
#include <fnmatch.h>

#include <atomic>
#include <set>
#include <sstream>

#include "core/directory_tree.h"
#include "operations/document_search.h"
#include "operations/open_image_file.h"
#include "operations_test_support.h"

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Runs every pattern against every name, 19 by 17, with fnmatch as the judge, so a new table entry
// needs no hand-written answer. FNM_CASEFOLD is the only flag, so a leading dot is an ordinary
// character, and "*.*" needs a real dot: it refuses "abc".
TEST(WildcardMatch, AgreesWithFnmatchCaseFold) {
  // "*ab*ab" on "ababab" forces a retry: taking the second "ab" at offset 2 leaves text over, so
  // the match must move on to offset 4.
  const char* patterns[] = {"*",       "*.txt",   "a*",    "*a*b*", "?",     "??.TXT", "a?c",  "*.*",
                            "**x",     "x**",     "*a",    "a*a",   "ab*cd", "*A*A*",  "",     "read*me.*",
                            "*?",      "?*?",     "*ab*ab"};
  const char* names[] = {"a.txt", "A.TXT", "abc", "aXc", "ab", "b", "", "readme.md", "READ-ME.txt", "x",
                         "xx", "xax", "ababab", "abcd", "abxcd", "aa", "a"};
  for (const char* pattern : patterns) {
    for (const char* name : names) {
      const bool expected = ::fnmatch(pattern, name, FNM_CASEFOLD) == 0;
      EXPECT_EQ(WildcardMatch(U16(pattern), U16(name), true), expected) << "'" << pattern << "' on '" << name << "'";
    }
  }
  // Accented letters stay out of the table because fnmatch folds case by the process locale. With
  // the last argument false, U+00E9 and U+00C9 are different letters.
  EXPECT_TRUE(WildcardMatch(u"\u00e9t\u00e9*", u"\u00c9T\u00c9.txt", true));
  EXPECT_FALSE(WildcardMatch(u"\u00e9t\u00e9*", u"\u00c9T\u00c9.txt", false));
}

TEST(SplitNamePatterns, SemicolonsFirstThenCommasAndBlanksDropped) {
  using List = std::vector<std::u16string>;
  EXPECT_EQ(SplitNamePatterns(u"*.txt; *.md"), (List{u"*.txt", u"*.md"}));
  // A semicolon anywhere makes commas ordinary characters, so "a,b" stays one pattern; the next
  // case has no semicolon and splits at its comma.
  EXPECT_EQ(SplitNamePatterns(u"a,b ; c"), (List{u"a,b", u"c"}));
  EXPECT_EQ(SplitNamePatterns(u" a , b"), (List{u"a", u"b"}));
  EXPECT_EQ(SplitNamePatterns(u" ; ;"), List{});
}

class DocumentSearchTest : public ConsoleRunTest {};

// Expects the walk to run to its end. The set hides an entry reported twice, and paths are brought
// to forward slashes without a leading one so that they equal what fs::relative gives.
std::set<std::string> FoundPaths(ImageDocument* doc, const SearchCriteria& criteria) {
  std::set<std::string> found;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(SearchDocument(doc, nullptr, criteria, stop, [&](TreeEntry* entry) {
    std::string path = U8(BuildEntryArchivePath(doc, entry));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    found.insert(path);
  }));
  return found;
}

TEST_F(DocumentSearchTest, TextSearchEqualsGrepAndFindsMatchesAcrossReads) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  const std::string needle = "Needle";
  std::string straddle = testsupport::MakeFileContents("pad", kSearchChunkBytes + 100);
  for (char& c : straddle) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 20);  // no 'n' run to collide
  // The needle starts three bytes before the chunk ends, at 262,141: "Nee" closes one chunk and
  // "dle" opens the next.
  straddle.replace(kSearchChunkBytes - 3, needle.size(), needle);
  testsupport::WriteFileBytes(tree / "straddle.bin", straddle);
  testsupport::WriteFileBytes(tree / "plain.txt", "some text with a NEEDLE inside\n");
  testsupport::WriteFileBytes(tree / "sub" / "none.txt", "nothing to see\n");
  testsupport::WriteFileBytes(tree / "sub" / "deeper" / "late.txt", std::string(300000, 'x') + "needle");
  testsupport::WriteFileBytes(tree / "empty.txt", "");
  // The needle is in the name alone: the text search must leave this file out, the name search
  // below must find it.
  testsupport::WriteFileBytes(tree / "sub" / "needle-named.txt", "no match in here\n");
  // "needle" in UTF-16LE: grep does not see it, the search does.
  std::string wide;
  for (char c : std::string("a nEEdle in UTF-16")) wide += std::string{c, '\0'};
  testsupport::WriteFileBytes(tree / "wide.txt", wide);

  const fs::path iso = dir_.path() / "s.iso";
  RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), tree.string()});
  const auto grep = Tool({"grep", "-rlia", needle, tree.string()});
  std::set<std::string> expected;
  std::istringstream lines(grep.output);
  for (std::string line; std::getline(lines, line);) expected.insert(fs::relative(line, tree).string());
  // Without this check a grep that failed would leave an expected set that proves nothing about
  // the straddling match.
  ASSERT_TRUE(expected.count("straddle.bin")) << grep.output;
  expected.insert("wide.txt");

  ImageDocument* doc = ::OpenImageFile(U16(iso.string()), 0, 1, 0);
  ASSERT_NE(doc, nullptr) << Output();
  SearchCriteria criteria;
  criteria.text = U16(needle);
  EXPECT_EQ(FoundPaths(doc, criteria), expected);

  // Names alone: folders are found too, and without subfolders only the start folder counts.
  SearchCriteria byName;
  byName.namePatterns = SplitNamePatterns(u"*needle*; DEEP*");
  EXPECT_EQ(FoundPaths(doc, byName), (std::set<std::string>{"sub/needle-named.txt", "sub/deeper"}));
  // Both hits lie below "sub" and no name in the root matches, so the flat search comes back
  // empty.
  byName.includeSubfolders = false;
  EXPECT_TRUE(FoundPaths(doc, byName).empty());

  // A stop set before the walk ends it at once with nothing found.
  std::atomic<bool> stop{true};
  int calls = 0;
  EXPECT_FALSE(SearchDocument(doc, nullptr, criteria, stop, [&](TreeEntry*) { ++calls; }));
  EXPECT_EQ(calls, 0);
  FreeImageDocument(doc);
}

}  // namespace
