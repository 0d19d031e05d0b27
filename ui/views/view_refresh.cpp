/*
 * Brings the rows of the main list in line with g_currentFolder, arranges the frame's splitters so
 * that an archive comment can be read, and composes the one-line summary of the document. The list
 * refill and the comment pane do nothing in console mode, while the summary needs only a current
 * document.
 */
#include "ui/views/view_refresh.h"

#include <QScreen>
#include <QSplitter>
#include <algorithm>

#include "core/directory_tree.h"
#include "core/document_names.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/services.h"
#include "ui/main_frame.h"
#include "operations/dialogs/qt_text.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

std::function<void(ImageDocument*)> g_showDocumentComment;
int g_addFilesDialogActive = 0;
int g_addFilesLiveUpdate = 1;

void RefreshMainList() {
  if (g_consoleMode.load() || MainFileView() == nullptr) return;
  CFileListCtrl* list = MainFileView()->List();
  FileListModel* model = list->Model();
  SuspendBothViews();
  // Runs from the bottom up, so that removing a row does not shift the rows still to be visited.
  for (int row = model->rowCount() - 1; row >= 0; --row) {
    if (model->EntryAt(row) != nullptr) continue;
    model->RemoveRowAt(row);
    if (g_listInsertIndex > 0) --g_listInsertIndex;
  }
  if (g_currentFolder != nullptr) {
    for (TreeEntry* entry = g_currentFolder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (!IsListedEntry(entry)) continue;
      // New entries stand at the head of the chain: for N2, N1, A, B with rows for A and B, the
      // loop adds N2 and N1 and ends at A.
      if (model->FindRowByEntry(entry) >= 0) break;
      AddEntryRow(list, entry);
    }
  }
  RedrawBothViews();
}

void ShowCommentPane(ImageDocument* doc) {
  if (g_consoleMode.load() || doc == nullptr || doc->archiveComment.empty() || g_mainFrame == nullptr) return;
  CMainFrame* frame = g_mainFrame;
  QSplitter* right = frame->RightSplitter();
  QSplitter* outer = frame->OuterSplitter();
  const int height = frame->centralWidget() != nullptr ? frame->centralWidget()->height() : frame->height();
  if (right != nullptr && right->count() >= 2) {
    for (int i = 0; i < right->count(); ++i) right->widget(i)->show();
    // A height of 800 gives the list 240 and the comment the remaining 560; the division rounds
    // the list's share down.
    const int listHeight = height * 30 / 100;
    right->setSizes({listHeight, std::max(0, height - listHeight)});
  }
  if (outer != nullptr && outer->count() >= 2) {
    const QScreen* screen = frame->screen();
    // A splitter fits the sizes it is given to its real extent, so a large figure against 0 gives
    // the first part all the room.
    const int tall = std::max(screen != nullptr ? screen->geometry().height() : 0, 2000);
    outer->widget(1)->hide();
    outer->setSizes({tall, 0});
  }
  // Empty as long as no comment view has been installed; the panes are arranged all the same.
  if (g_showDocumentComment) g_showDocumentComment(doc);
  if (right != nullptr) right->refresh();
  if (outer != nullptr) outer->refresh();
}

QString FolderSummaryText(const TreeFolder* folder) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return {};
  std::u16string name = GetDocumentDisplayName(doc).value_or(std::u16string());
  // Leaves only what follows the last slash of either kind: /a/disc.iso becomes disc.iso, and a
  // name without a slash stays whole.
  const size_t slash = name.find_last_of(u"/\\");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  TreeStats stats;
  CollectTreeStats(doc, doc->rootFolder, &stats, 1);
  QString summary = ToQString(GetLangString(420, u"Unpacked size %s (%s bytes), total %s files"));
  for (const std::u16string& value :
       {FormatSize(stats.totalBytes), FormatThousands(stats.totalBytes), FormatThousands(static_cast<uint64_t>(stats.fileCount))}) {
    // The placeholders are filled from left to right; a translated text with fewer of them leaves
    // out the last values.
    const qsizetype at = summary.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    summary.replace(at, 2, ToQString(value));
  }
  const std::u16string path = folder != nullptr ? BuildEntryPath(doc, folder) : std::u16string();
  return ToQString(name) + ToQString(path) + QStringLiteral("      ----     ") + summary;
}
