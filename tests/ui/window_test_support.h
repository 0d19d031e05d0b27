// The main window driven only as a user drives it, offscreen: mouse clicks, double clicks, drags
// and keys on the real file list, folder tree and toolbars, commands chosen from the popups.
// Shared by the window tests; what they check is what the user then sees.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/skin_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/editing/drag_source.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace windowtest {

// Every folder and file of the open document as "/a/b/in.txt".
inline void CollectDocumentPaths(const TreeFolder* folder, const std::string& prefix, std::set<std::string>* out) {
  for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    const std::string path = prefix + "/" + platform::U8(entry->name.str());
    out->insert(path);
    if (entry->folder != nullptr) CollectDocumentPaths(entry->folder, path, out);
  }
}

inline std::set<std::string> DocumentPaths() {
  std::set<std::string> paths;
  CollectDocumentPaths(g_currentDocument->rootFolder, "", &paths);
  return paths;
}

inline std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }
inline std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// The window system's part of a drag inside the window, where the offscreen platform has none:
// the drag enters the widget under the drop point, moves there, and is dropped when the widget
// accepted it; the mouse button is let go of on the way, as the window system takes the release.
class DragLoop {
 public:
  DragLoop() {
    SetDragLoopRunner([this](QDrag* drag, Qt::DropActions actions) { return Run(drag, actions); });
  }
  ~DragLoop() { SetDragLoopRunner({}); }
  DragLoop(const DragLoop&) = delete;
  DragLoop& operator=(const DragLoop&) = delete;

  // Where the next drag is dropped: a point of `widget` (a view's viewport).
  void DropAt(QWidget* widget, QPoint point) {
    target_ = widget;
    point_ = point;
  }
  int DragsRun() const { return dragsRun_; }

 private:
  Qt::DropAction Run(QDrag* drag, Qt::DropActions actions) {
    ++dragsRun_;
    QWidget* target = target_;
    target_ = nullptr;
    Qt::DropAction result = Qt::IgnoreAction;
    if (target != nullptr && drag->mimeData() != nullptr) {
      QMimeData* data = drag->mimeData();
      QDragEnterEvent enter(point_, actions, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      QDragMoveEvent move(point_, actions, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &move);
      if (enter.isAccepted() || move.isAccepted()) {
        QDropEvent drop(QPointF(point_), actions, data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        if (drop.isAccepted()) result = drop.dropAction();
      } else {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
      }
    }
    // The window system takes the button's release that ends the drag: no widget sees it.
    QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, false);
    return result;
  }

  QWidget* target_ = nullptr;
  QPoint point_;
  int dragsRun_ = 0;
};

// A drop from another program onto `target` at `at`, with no drag of ours behind it: the drag
// enters, moves there and is let go. Whether the widget took the drop.
inline bool DropFromOutside(QWidget* target, QPoint at, QMimeData* data) {
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

class WindowUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDYES;
    });
    frame = std::make_unique<CMainFrame>();
  }

  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
  }

  // An ISO made by xorriso of the given folders (each with a small file "in.txt") and files,
  // opened and shown.
  void OpenImageOf(const std::vector<std::string>& folders, const std::vector<std::string>& files = {}) {
    const std::filesystem::path tree = dir.path() / "tree";
    for (const std::string& folder : folders) {
      std::filesystem::create_directories(tree / folder);
      testsupport::WriteFileBytes(tree / folder / "in.txt", testsupport::MakeFileContents(folder, 100));
    }
    for (const std::string& file : files) testsupport::WriteFileBytes(tree / file, testsupport::MakeFileContents(file, 300));
    image = dir.path() / "user.iso";
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o",
                                            image.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    OpenAndShow(image);
  }

  void OpenAndShow(const std::filesystem::path& file) {
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(U16(file.string())), 1);
    frame->resize(1000, 700);
    frame->show();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QApplication::processEvents();
  }

  // A command chosen from a popup menu; the window system then gives the keyboard back to the
  // frame (the offscreen platform leaves no window active).
  bool Choose(const std::function<void()>& open, int commandId) {
    const bool chosen = dialogtest::ChooseFromPopup(open, commandId);
    QApplication::setActiveWindow(frame.get());
    QApplication::processEvents();
    return chosen;
  }

  // Action > Split Archive: 128K, pausing after each volume where the writer can pause.
  void ChooseSplitInto128KWithPause() {
    SetDialogResponder([](QDialog* dialog) {
      auto* split = qobject_cast<CSplitArchiveDlg*>(dialog);
      ASSERT_NE(split, nullptr);
      FindCtrlAs<QCheckBox>(split, IDC_SPLIT_VOLUMES)->click();
      FindCtrlAs<QComboBox>(split, IDC_VOLUME_SIZE)->setEditText(QStringLiteral("128K"));
      if (auto* pause = FindCtrlAs<QCheckBox>(split, IDC_PAUSE_AFTER_VOLUME); pause->isEnabled()) pause->click();
      ASSERT_TRUE(ClickCtrl(split, 1));
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_A, Qt::AltModifier); }, ID_SPLIT_ARCHIVE));
    SetDialogResponder({});
  }

  CFileListCtrl* List() const { return MainFileView()->List(); }
  QAbstractItemView* ListView() const { return List()->ActiveView(); }
  CFolderTreeCtrl* Tree() const { return MainTreeView()->Tree(); }

  int RowNamed(std::u16string_view name) const {
    for (int row = 0; row < List()->Model()->rowCount(); ++row) {
      if (const TreeEntry* entry = List()->Model()->EntryAt(row); entry != nullptr && entry->name == name) return row;
    }
    return -1;
  }
  QPoint RowPoint(int row) const {
    const QModelIndex index = List()->Model()->index(row, 0);
    ListView()->scrollTo(index);
    return ListView()->visualRect(index).center();
  }

  void ClickRow(std::u16string_view name, Qt::KeyboardModifiers modifiers = {}) {
    const int row = RowNamed(name);
    ASSERT_GE(row, 0) << U8(std::u16string(name));
    QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, modifiers, RowPoint(row));
    QApplication::processEvents();
  }
  void DoubleClickRow(std::u16string_view name) {
    const int row = RowNamed(name);
    ASSERT_GE(row, 0) << U8(std::u16string(name));
    dialogtest::DoubleClick(ListView()->viewport(), RowPoint(row));
    QApplication::processEvents();
  }
  QPoint NodePoint(const QModelIndex& node) const {
    Tree()->scrollTo(node);
    return Tree()->visualRect(node).center();
  }
  void ClickNode(const QModelIndex& node) {
    ASSERT_TRUE(node.isValid());
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, NodePoint(node));
    QApplication::processEvents();
  }
  QModelIndex NodeOf(const std::u16string& path) const { return MainTreeView()->FindItemByPath(QModelIndex(), path); }
  // A key pressed in the file list (which takes the focus first, as a click gives it).
  void ListKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    ListView()->setFocus();
    QTest::keyClick(ListView(), key, modifiers);
    QApplication::processEvents();
  }
  void TreeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    Tree()->setFocus();
    QTest::keyClick(Tree(), key, modifiers);
    QApplication::processEvents();
  }
  // The left button pressed at `from` in a view and moved past the drag distance: the view
  // starts its drag, which the drag loop drops at `to` in `target`.
  // False when no drag started (the view then sees the release, as without a drag).
  bool Drag(QAbstractItemView* source, QPoint from, QWidget* target, QPoint to) {
    dragLoop.DropAt(target, to);
    const int before = dragLoop.DragsRun();
    const QPoint moved = from + QPoint(QApplication::startDragDistance() + 5, 2);
    QTest::mousePress(source->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(source->viewport(), moved);
    QApplication::processEvents();
    if (dragLoop.DragsRun() != before) return true;
    dragLoop.DropAt(nullptr, {});
    QTest::mouseRelease(source->viewport(), Qt::LeftButton, {}, moved);
    QApplication::processEvents();
    return false;
  }

  // Names of the list's rows in their order.
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (int row = 0; row < List()->Model()->rowCount(); ++row) {
      if (const TreeEntry* entry = List()->Model()->EntryAt(row)) names.push_back(U8(entry->name.str()));
    }
    return names;
  }
  std::vector<std::string> SelectedRowNames() const {
    std::vector<std::string> names;
    for (int row : List()->SelectedRows()) {
      if (const TreeEntry* entry = List()->Model()->EntryAt(row)) names.push_back(U8(entry->name.str()));
    }
    return names;
  }
  static std::string ShownPath() { return U8(BuildEntryPath(g_currentDocument, g_currentFolder)); }
  // The path of the folder of the tree's selected node; "-" when none is selected.
  std::string TreePath() const {
    const TreeFolder* folder = MainTreeView()->Model()->FolderAt(Tree()->currentIndex());
    return folder != nullptr ? U8(BuildEntryPath(g_currentDocument, folder)) : std::string("-");
  }
  std::string PathBox() const { return frame->NavigationBar()->EditBox()->text().toStdString(); }
  // The folder path the path box names: between the document's name and the summary.
  std::string PathBoxFolder() const {
    const std::string text = PathBox();
    // The document's own file (after a Save As, the file written); a document without one (a
    // new archive, say after an open that failed) goes by the name the window's title gives it.
    const std::string name = g_currentDocument != nullptr && !g_currentDocument->imagePath.empty()
                                 ? std::filesystem::path(U8(g_currentDocument->imagePath)).filename().string()
                                 : TitleDocumentName();
    const size_t end = text.find("      ----     ");
    if (text.rfind(name, 0) != 0 || end == std::string::npos) return "?" + text;
    return text.substr(name.size(), end - name.size());
  }
  // The document's file name in the window's title, without the mark of changes.
  std::string TitleDocumentName() const {
    std::string title = frame->windowTitle().toStdString();
    if (!title.empty() && title.back() == '*') title.pop_back();
    const size_t dash = title.find(" - ");
    return dash == std::string::npos ? std::string() : std::filesystem::path(title.substr(dash + 3)).filename().string();
  }
  bool ButtonEnabled(CSkinToolBar* bar, int id) const {
    QApplication::processEvents();
    return bar->Button(id) != nullptr && bar->Button(id)->isEnabled();
  }
  void ClickButton(CSkinToolBar* bar, int id) {
    ASSERT_NE(bar->Button(id), nullptr);
    QTest::mouseClick(bar->Button(id), Qt::LeftButton, {}, QPoint(6, bar->Button(id)->height() / 2));
    QApplication::processEvents();
  }
  // The tree's selected folder, the list's folder and the path box name one folder, and the
  // navigation bar's Up is enabled exactly below the root. Empty when they agree.
  std::string PanesDisagreement() const {
    std::string problems;
    const std::string shown = ShownPath();
    if (TreePath() != shown) problems += "tree selects " + TreePath() + ", list shows " + shown + "; ";
    if (PathBoxFolder() != shown) problems += "path box names " + PathBoxFolder() + ", list shows " + shown + "; ";
    const bool belowRoot = g_currentDocument != nullptr && g_currentFolder != g_currentDocument->rootFolder;
    if (ButtonEnabled(frame->NavigationBar(), ID_VIEW_UP) != belowRoot)
      problems += std::string("Up is ") + (belowRoot ? "grey" : "enabled") + " in " + shown + "; ";
    return problems;
  }

  testsupport::TempDir dir;
  std::filesystem::path image;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
  DragLoop dragLoop;
};

}  // namespace windowtest
