/*
 * Fills its widget with a read-only text field and puts an archive comment there; without a
 * document or comment, ShowComment returns before it touches the text or the focus.
 */
#include "ui/views/comment_view.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/archive_comment.h"
#include "core/image_document.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"

CISOCommentsView::CISOCommentsView(QWidget* parent) : QWidget(parent) {
  setProperty("ctrlId", kTemplateId);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  edit_ = WithCtrlId(new QPlainTextEdit(this), kEditId);
  edit_->setReadOnly(true);
  // Set after setReadOnly, which chooses interaction flags of its own and would undo these.
  edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(edit_);
}

void CISOCommentsView::ShowComment(ImageDocument* document) {
  if (document == nullptr) document = g_currentDocument;
  if (document == nullptr || document->archiveComment.empty()) return;
  // At most 65,536 UTF-16 units stay, or 65,535 when the last one kept would be a high surrogate.
  QString text = ToQString(ArchiveCommentText(document));
  // Cut where a surrogate pair would not be split.
  if (text.size() > kMaxChars) text.truncate(text.at(kMaxChars - 1).isHighSurrogate() ? kMaxChars - 1 : kMaxChars);
  edit_->setPlainText(text);
  edit_->setFocus();
}
