#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compact_text.h"
#include "core/directory_tree.h"

namespace {

std::u16string Pattern(size_t length, char16_t seed) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(seed + i % 50));
  return text;
}

// Every length from empty to well past the largest pooled slot keeps its characters and its
// terminating zero while many texts of all sizes are alive, freed and made again around it.
TEST(CompactTextTest, TextsOfEveryLengthStayIntactAmongOthers) {
  std::vector<TreeText> texts;
  for (size_t length = 0; length < 400; ++length) texts.emplace_back(Pattern(length, u'A'));
  for (size_t length = 0; length < 400; length += 2) texts[length] = Pattern(length, u'\u0416');
  for (size_t length = 0; length < 400; ++length) {
    const std::u16string expected = Pattern(length, length % 2 == 0 ? u'\u0416' : u'A');
    ASSERT_EQ(texts[length].view(), expected) << length;
    EXPECT_EQ(texts[length].size(), length);
    EXPECT_EQ(texts[length].c_str()[length], u'\0');
    EXPECT_EQ(texts[length].empty(), length == 0);
  }
}

// A text assigned a part of itself (a name cut at its last dot) reads the part, not the
// freed block the part came from.
TEST(CompactTextTest, AssigningAPartOfItselfKeepsThePart) {
  TreeNarrowText name("FOLDER.");
  name = name.substr(0, name.size() - 1);
  EXPECT_EQ(name, "FOLDER");
  TreeText path(Pattern(300, u'a'));  // a long text, from the heap
  path = path.substr(250);
  EXPECT_EQ(path.view(), Pattern(300, u'a').substr(250));
}

// Copies own their characters; a moved-from text is empty; a cleared one too.
TEST(CompactTextTest, CopiesAreIndependentAndMovesLeaveEmpty) {
  TreeText a(u"file 12345.bin");
  TreeText b = a;
  a = u"other";
  EXPECT_EQ(b, u"file 12345.bin");
  TreeText c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c + u"!", u"file 12345.bin!");
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.c_str()[0], u'\0');
}

// The tree's entries hold their texts this way: an entry stays small.
TEST(CompactTextTest, TreeEntryTextsArePointerSized) {
  static_assert(sizeof(TreeText) == sizeof(void*));
  TreeEntry* entry = NewTreeNode();
  ASSERT_NE(entry, nullptr);
  entry->name = u"A name longer than any inline room";
  entry->sourcePath = std::u16string(5000, u'x');
  EXPECT_EQ(entry->name.size(), 34u);
  EXPECT_EQ(entry->sourcePath.size(), 5000u);
  FreeTreeNode(nullptr, entry);
}

}  // namespace
