/*
 * Carries an archive comment between the sheet's settings record, where it is bytes with a length
 * and a code page, and a plain text edit. OnInitPage decodes the record into the edit, and
 * LoadFromFile replaces the edit's text without touching the record. OnOK is the step that writes
 * the record. UpdateEnabling asks the sheet whether the output holds a comment and keeps the
 * answer in editable_, which OnOK relies on later.
 */
#include "operations/dialogs/prop_page_comment.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/archive_comment.h"
#include "core/language.h"
#include "operations/console_comment.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/qt_text.h"
#include "platform/codepage.h"

QString CommentToText(const char* comment, size_t length, int codePage) {
  if (comment == nullptr || length == 0) return {};
  return ToQString(CommentBytesToText(std::string_view(comment, length), codePage));
}

void CopyTextToClipboard(const QString& text) {
  if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(text);
}

// The cut text is put back with setPlainText, which emits textChanged again; that nested call ends
// at the size test because the text now fits. Lengths are UTF-16 units, as QString counts them.
// Replacing the text resets the caret, so it is moved to the end, where typing goes on.
void LimitPlainTextEdit(QPlainTextEdit* edit, int maxChars) {
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, maxChars] {
    const QString text = edit->toPlainText();
    if (text.size() <= maxChars) return;
    const std::u16string cut = CutTextWithoutSplitting(ToU16(text), static_cast<size_t>(maxChars));
    edit->setPlainText(ToQString(cut));
    edit->moveCursor(QTextCursor::End);
  });
}

CPropPageComment::CPropPageComment(CPropSheet* sheet) : CPropertyPage(PAGE_COMMENT, sheet), sheet_(sheet) {
  auto* outer = new QVBoxLayout(this);
  edit_ = WithCtrlId(new QPlainTextEdit(this), IDC_COMMENT_TEXT);
  LimitPlainTextEdit(edit_, kCommentEditMaxChars);
  outer->addWidget(edit_, 1);
  auto* notStored = WithCtrlId(new QLabel(LangText(0, u"This format does not store a comment."), this),
                               IDC_COMMENT_NOT_STORED);
  notStored->hide();
  notStored_ = notStored;
  outer->addWidget(notStored);
  auto* row = new QHBoxLayout;
  auto* copy = WithCtrlId(new QPushButton(LangText(0, u"Copy to Clipboard"), this), IDC_COMMENT_COPY);
  auto* load = WithCtrlId(new QPushButton(LangText(0, u"Load from File ..."), this), IDC_COMMENT_LOAD);
  row->addWidget(copy);
  row->addWidget(load);
  row->addStretch(1);
  outer->addLayout(row);
  connect(copy, &QPushButton::clicked, this, [this] { CopyTextToClipboard(edit_->toPlainText()); });
  connect(load, &QPushButton::clicked, this, [this] { OnLoadFromFile(); });
  load_ = load;
}

void CPropPageComment::UpdateEnabling() {
  editable_ = sheet_->OutputHoldsComment();
  edit_->setReadOnly(!editable_);
  load_->setEnabled(editable_);
  notStored_->setVisible(!editable_);
}

void CPropPageComment::OnInitPage() {
  const ArchiveSaveSettings& record = sheet_->settings;
  // A recorded length above kArchiveCommentMaxLength is cut to it before any byte is decoded.
  const size_t length = std::min<size_t>(record.commentLength, kArchiveCommentMaxLength);
  edit_->setPlainText(CommentToText(record.comment.data(), length, record.commentCodePage));
  // The caret starts at the top, nothing selected.
  edit_->moveCursor(QTextCursor::Start);
  UpdateEnabling();
}

bool CPropPageComment::LoadFromFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // A longer file is loaded only up to this limit, and an empty file clears the edit and still
  // returns true.
  const QByteArray bytes = file.read(kArchiveCommentMaxLength);
  edit_->setPlainText(CommentToText(bytes.constData(), static_cast<size_t>(bytes.size())));
  edit_->moveCursor(QTextCursor::Start);
  return true;
}

void CPropPageComment::OnLoadFromFile() {
  QFileDialog dialog(this, LangText(0, u"Load from File ..."));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(LangText(0, u"All Files") + QStringLiteral(" (*)"));
  if (RunModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  (void)LoadFromFile(dialog.selectedFiles().front());
}

void CPropPageComment::OnOK() {
  // What the output cannot store is not taken: the record keeps what it had.
  if (!editable_) return;
  // The edit may hold 131,072 characters but the record takes 65,535, so a text of 70,000 is
  // shortened here, not while typing.
  const std::u16string text = CutTextWithoutSplitting(ToU16(edit_->toPlainText()), kCommentMaxChars);
  ArchiveSaveSettings& record = sheet_->settings;
  // Old bytes are wiped first, so a shorter new comment leaves no tail of the previous one in the
  // buffer.
  record.comment.fill('\0');
  record.commentLength = 0;
  SetCommentFromText(text, &record);
}
