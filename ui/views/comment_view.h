// The comment view: the archive comment of the current document, in the lower part of the
// right-hand column of the main frame. The frame shows the pane only while the document has a
// comment and its root folder is shown; the comment is edited on the archive property sheet.
#pragma once

#include <QWidget>

class QPlainTextEdit;
struct ImageDocument;

class CISOCommentsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 308;
  static constexpr int kEditId = 1153;
  // The edit keeps at most this many characters of a comment.
  static constexpr int kMaxChars = 0x10000;

  explicit CISOCommentsView(QWidget* parent = nullptr);

  // Shows the document's comment (the current document when null) and takes the focus; a
  // document without a comment leaves the text as it was.
  void ShowComment(ImageDocument* document = nullptr);
  QPlainTextEdit* Edit() const { return edit_; }

 private:
  QPlainTextEdit* edit_;
};
