// Files dropped from the disk into an opened image and dated on the property sheet's Date/Time
// page before any save: the saved file carries the date the user set, not the disk files' own
// time, whether the image is saved over itself (Ctrl+S) or as a 7z (File > Save As). 7z reads
// the dates back from both.
#include <QDateEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QUrl>

#include <cstdlib>
#include <ctime>

#include "core/document_edit.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/prop_page_date_time.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;

class AddedFileDatesTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    WindowUserTest::SetUp();
  }
  void TearDown() override {
    SetFileDialogResponder({});
    SetDialogResponder({});
    WindowUserTest::TearDown();
  }

  // Dropped on the list's background as a file manager drops them.
  bool DropOnList(const std::vector<fs::path>& paths) {
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(8, ListView()->viewport()->height() - 4);
    return windowtest::DropFromOutside(ListView()->viewport(), at, &data);
  }

  // File > Properties, Date/Time page: "Set to:" the given moment, OK.
  void SetEveryFileDate(const QDate& date, const QTime& time) {
    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      if (sheet == nullptr) return;
      auto* page = static_cast<QWidget*>(sheet->DateTime());
      ASSERT_GE(sheet->Tabs()->indexOf(page), 0);
      sheet->Tabs()->setCurrentWidget(page);
      auto* setTo = FindCtrlAs<QRadioButton>(page, IDC_FILE_DATE_SET);
      QTest::mouseClick(setTo, Qt::LeftButton, {}, QPoint(4, setTo->height() / 2));
      FindCtrlAs<QDateEdit>(page, IDC_FILE_DATE_DATE)->setDate(date);
      FindCtrlAs<QTimeEdit>(page, IDC_FILE_DATE_TIME)->setTime(time);
      EXPECT_TRUE(ClickCtrl(sheet, 1));
    });
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_ARCHIVE_PROPERTIES));
    SetDialogResponder({});
  }

  // The "Modified" date 7z lists for the item `name` of `file`.
  static std::string ListedDate(const fs::path& file, const std::string& name) {
    const auto listing = RunTool({"7z", "l", "-slt", file.string()}, {"TZ=UTC"});
    const size_t item = listing.output.find("Path = " + name + "\n");
    if (item == std::string::npos) return "missing from: " + listing.output;
    const size_t modified = listing.output.find("Modified = ", item);
    if (modified == std::string::npos) return "undated";
    return listing.output.substr(modified + 11, 16);
  }
};

TEST_F(AddedFileDatesTest, DatesSetOnAddedFilesReachTheSavedFile) {
  const std::vector<std::string> added{"dropped1.txt", "dropped2.txt"};
  for (const std::string& name : added) testsupport::WriteFileBytes(dir.path() / name, name);
  struct Case {
    const char* how;
    const char* saveAs;  // empty: Ctrl+S over the image itself
  };
  for (const Case& c : {Case{"Ctrl+S", ""}, Case{"Save As", "saved.7z"}}) {
    SCOPED_TRACE(c.how);
    OpenImageOf({"docs"});
    ASSERT_TRUE(DropOnList({dir.path() / added[0], dir.path() / added[1]}));
    // The drop is taken after the event that brought it has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowNamed(U16(added[0])) >= 0 && RowNamed(U16(added[1])) >= 0; }, 30000));
    SetEveryFileDate(QDate(2028, 2, 7), QTime(17, 58, 0));
    fs::path saved = image;
    if (c.saveAs[0] == '\0') {
      ListKey(Qt::Key_S, Qt::ControlModifier);
    } else {
      saved = dir.path() / c.saveAs;
      SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
        const QStringList filters = ToQtNameFilters(request.filters);
        for (int i = 0; i < filters.size(); ++i) {
          if (filters[i].contains(QStringLiteral("*.7z)"))) return FileDialogAnswer{U16(saved.string()), i + 1};
        }
        ADD_FAILURE() << "no 7z filter";
        return std::nullopt;
      });
      ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
      SetFileDialogResponder({});
    }
    EXPECT_FALSE(frame->windowTitle().endsWith(u'*'));
    for (const std::string& name : added) EXPECT_EQ(ListedDate(saved, name), "2028-02-07 17:58") << name;
    EXPECT_EQ(ListedDate(saved, "docs/in.txt"), "2028-02-07 17:58");
  }
}

}  // namespace
