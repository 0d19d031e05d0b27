// The comment page of the archive property sheet: the archive comment of the sheet's record,
// shown and edited as text, copied to the clipboard or loaded from a file.
#pragma once

#include "operations/dialogs/property_page.h"

class CPropSheet;
class QPlainTextEdit;

enum CommentPageControl : int {
  IDC_COMMENT_TEXT = 1153,
  IDC_COMMENT_COPY = 1146,
  IDC_COMMENT_LOAD = 1147,
  IDC_COMMENT_NOT_STORED = 1148,
};

// The edit holds at most this many characters; the stored comment at most 65,535.
inline constexpr int kCommentEditMaxChars = 131072;
inline constexpr size_t kCommentMaxChars = 65535;

// Shows an 8-bit comment of `length` bytes in `codePage` (the ANSI one unless said) as text.
QString CommentToText(const char* comment, size_t length, int codePage = 0);
// Puts `text` on the clipboard.
void CopyTextToClipboard(const QString& text);
// Keeps at most kCommentEditMaxChars characters in the edit as the user types or pastes.
void LimitPlainTextEdit(QPlainTextEdit* edit, int maxChars);

class CPropPageComment : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPropPageComment(CPropSheet* sheet);

  QPlainTextEdit* Edit() const { return edit_; }
  // Shows the first 65,536 bytes of the file as ANSI text; false when it cannot be read.
  bool LoadFromFile(const QString& path);

  void OnInitPage() override;
  void OnOK() override;
  // The comment can be edited only when the sheet's output stores one; otherwise the page shows
  // the record's comment read-only and says why.
  void UpdateEnabling();

 private:
  void OnLoadFromFile();

  CPropSheet* sheet_;
  QPlainTextEdit* edit_ = nullptr;
  QWidget* load_ = nullptr;
  QWidget* notStored_ = nullptr;
  bool editable_ = true;
};
