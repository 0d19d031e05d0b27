// A file dragged by the user out of the list onto a target that reads the file list as soon as
// the drag enters it, here a widget of the program itself, whose request reaches no X server
// (another program's is answered once a worker has written the files: tests/ui_x11). No
// extraction runs while the drag's loop runs (the extraction's dialog would run a loop inside
// it), so the target is offered no list then; once
// the drag has ended the file is written and the user is told to drag it again, and the next
// drag finds the file at once, equal to what bsdtar extracts. A drag the user cancels with
// Escape is owed nothing: nothing is written and nobody told.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "core/document_edit.h"
#include "core/temp_files.h"
#include "support/slow_jobs.h"
#include "ui/editing/item_data_source.h"
#include "window_test_support.h"

namespace {

// Reads the list on drag enter and takes the drag only when it names files.
class EarlyReader : public QWidget {
 public:
  EarlyReader() { setAcceptDrops(true); }
  QByteArray listAtEnter;
  int extractionsAtEnter = -1;
  bool dialogAtEnter = false;
  bool escapeAtEnter = false;  // the user presses Escape while the drag is over this
  QByteArray dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    listAtEnter = event->mimeData()->data(QStringLiteral("text/uri-list"));
    extractionsAtEnter = LastDragSource() != nullptr ? LastDragSource()->ExtractionCount() : -1;
    dialogAtEnter = g_progressWindow.load() != nullptr;
    if (escapeAtEnter) QTest::keyClick(this, Qt::Key_Escape);
    if (listAtEnter.isEmpty()) {
      event->ignore();
    } else {
      event->acceptProposedAction();
    }
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!listAtEnter.isEmpty()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    dropped = listAtEnter;
    event->acceptProposedAction();
  }
};

class DragOutEarlyReaderTest : public windowtest::WindowUserTest {};

TEST_F(DragOutEarlyReaderTest, GetsNothingDuringTheDragThenTheUserIsToldAndTheNextDragDelivers) {
  OpenImageOf({"d"}, {"f.txt"});
  EarlyReader reader;
  reader.resize(200, 200);
  reader.show();
  ClickRow(u"f.txt");
  const std::filesystem::path work = windowtest::U8(g_tempWorkFolder);
  auto itemFolders = [&] {
    return work.empty() || !std::filesystem::exists(work)
               ? 0
               : std::distance(std::filesystem::directory_iterator(work), std::filesystem::directory_iterator());
  };
  const auto foldersBefore = itemFolders();
  reader.escapeAtEnter = true;
  ASSERT_TRUE(Drag(ListView(), RowPoint(RowNamed(u"f.txt")), &reader, QPoint(100, 100)));
  EXPECT_TRUE(reader.listAtEnter.isEmpty());
  QTest::qWait(2500);
  EXPECT_TRUE(boxes.empty()) << windowtest::U8(boxes.front());
  EXPECT_EQ(itemFolders(), foldersBefore) << "a cancelled drag writes nothing";
  reader.escapeAtEnter = false;
  {
    testsupport::SlowJobs slow(std::chrono::milliseconds(300));
    ASSERT_TRUE(Drag(ListView(), RowPoint(RowNamed(u"f.txt")), &reader, QPoint(100, 100)));
    EXPECT_TRUE(reader.listAtEnter.isEmpty()) << reader.listAtEnter.toStdString();
    EXPECT_EQ(reader.extractionsAtEnter, 0);
    EXPECT_FALSE(reader.dialogAtEnter);
    EXPECT_TRUE(reader.dropped.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 20000));
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(windowtest::U8(boxes[0]).find("They are ready now: drag them there again."), std::string::npos)
      << windowtest::U8(boxes[0]);
  boxes.clear();

  ASSERT_TRUE(Drag(ListView(), RowPoint(RowNamed(u"f.txt")), &reader, QPoint(100, 100)));
  const QList<QByteArray> lines = reader.dropped.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 1) << reader.dropped.toStdString();
  EXPECT_EQ(reader.extractionsAtEnter, 0) << "written by the first drag, not again";
  const std::string path = QUrl::fromEncoded(lines[0].trimmed()).toLocalFile().toStdString();
  const auto expected = testsupport::RunTool({"bsdtar", "-xOf", image.string(), "f.txt"});
  ASSERT_EQ(expected.exitCode, 0) << expected.errors;
  EXPECT_EQ(testsupport::ReadFileBytes(path), expected.output);
  QTest::qWait(1500);
  EXPECT_TRUE(boxes.empty()) << windowtest::U8(boxes.front());
}

}  // namespace
