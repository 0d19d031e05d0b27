// The comment viewer: the archive comment of a document, read-only, with a copy button.
#pragma once

#include "operations/dialogs/skin_dialog.h"

class QPlainTextEdit;
struct ImageDocument;

enum CommentDialogControl : int {
  IDC_COMMENT_VIEW_TEXT = 1153,
  IDC_COMMENT_VIEW_CAPTION = 1463,
  IDC_COMMENT_VIEW_COPY = 1146,
};

class CCommentDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 361;
  CCommentDlg(const ImageDocument* doc, QWidget* parent = nullptr);
  QPlainTextEdit* Edit() const { return edit_; }

 private:
  QPlainTextEdit* edit_ = nullptr;
};
