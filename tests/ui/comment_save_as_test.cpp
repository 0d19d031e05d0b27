// A zip with a comment (made by zip -z) saved with File > Save As as another kind: a kind that
// stores no comment (7z, ISO) is written, and the user is told, naming the file, that the
// comment is not in it; a zip keeps the comment (unzip -z reads it) and nothing is said.
#include <QApplication>

#include <algorithm>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;
using windowtest::U8;

class CommentSaveAsTest : public windowtest::WindowUserTest {
 protected:
  void TearDown() override {
    SetFileDialogResponder({});
    WindowUserTest::TearDown();
  }
};

TEST_F(CommentSaveAsTest, SavingAsAKindWithoutCommentsSaysSoAndAZipKeepsIt) {
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "k1.txt", "contents\n");
  image = dir.path() / "noted.zip";
  ASSERT_EQ(RunTool({"sh", "-c", "cd '" + tree.string() + "' && zip -q '" + image.string() +
                                     "' k1.txt && printf \"walk note\" | zip -q -z '" + image.string() + "'"})
                .exitCode,
            0);
  struct Case {
    const char* extension;
    bool told;
  };
  for (const Case& c : {Case{".7z", true}, Case{".iso", true}, Case{".zip", false}}) {
    SCOPED_TRACE(c.extension);
    OpenAndShow(image);
    ASSERT_EQ(g_currentDocument->archiveComment, "walk note");
    boxes.clear();
    const fs::path saved = dir.path() / (std::string("saved") + c.extension);
    fs::remove(saved);
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      const QStringList filters = ToQtNameFilters(request.filters);
      for (int i = 0; i < filters.size(); ++i) {
        if (filters[i].contains(QStringLiteral("*") + QLatin1String(c.extension) + u')')) {
          return FileDialogAnswer{U16(saved.string()), i + 1};
        }
      }
      ADD_FAILURE() << "no filter for " << c.extension;
      return std::nullopt;
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
    ASSERT_TRUE(fs::exists(saved));
    const bool told = std::any_of(boxes.begin(), boxes.end(), [&](const std::u16string& box) {
      return U8(box).find(saved.string()) != std::string::npos && U8(box).find("does not store a comment") != std::string::npos;
    });
    EXPECT_EQ(told, c.told);
    if (!c.told) {
      for (const std::u16string& box : boxes) ADD_FAILURE() << "said: " << U8(box);
      const auto comment = RunTool({"unzip", "-z", saved.string()});
      EXPECT_NE(comment.output.find("walk note"), std::string::npos) << comment.output;
    }
    ClearDocumentModified();
  }
}

}  // namespace
