/*
 * Lays out a read-only view of a document's archive comment once, in the constructor, so a later
 * change to the document does not reach a dialog that is already open.
 */
#include "operations/dialogs/comment_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/archive_comment.h"
#include "core/image_document.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/prop_page_comment.h"
#include "operations/dialogs/qt_text.h"

CCommentDlg::CCommentDlg(const ImageDocument* doc, QWidget* parent) : CSkinDialog(kTemplateId, parent) {
  // The caption's string serves as the window title too, with its colons taken out: "Comment:"
  // becomes "Comment".
  setWindowTitle(LangText(30890, u"Comment:").remove(QLatin1Char(':')));
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(WithCtrlId(new QLabel(LangText(30890, u"Comment:"), this), IDC_COMMENT_VIEW_CAPTION));
  edit_ = WithCtrlId(new QPlainTextEdit(this), IDC_COMMENT_VIEW_TEXT);
  edit_->setReadOnly(true);
  LimitPlainTextEdit(edit_, kCommentEditMaxChars);
  // A null document or an empty comment leaves the edit blank; the dialog still opens.
  if (doc != nullptr && !doc->archiveComment.empty()) {
    edit_->setPlainText(ToQString(ArchiveCommentText(doc)));
  }
  edit_->moveCursor(QTextCursor::Start);
  outer->addWidget(edit_, 1);
  auto* row = new QHBoxLayout;
  auto* copy = WithCtrlId(new QPushButton(LangText(30900, u"Copy to Clipboard"), this), IDC_COMMENT_VIEW_COPY);
  // Copies the whole text, whatever part of it is selected.
  connect(copy, &QPushButton::clicked, this, [this] { CopyTextToClipboard(edit_->toPlainText()); });
  row->addWidget(copy);
  row->addStretch(1);
  row->addWidget(MakeOkButton(this));
  outer->addLayout(row);
  resize(480, 360);
}
