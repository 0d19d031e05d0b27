#include "operations/dialogs/unattended_run.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "platform/utf.h"

namespace {

std::atomic<bool> g_nobodyToAnswer{false};
std::atomic<bool> g_questionUnanswered{false};

// The program's texts break lines the way the message boxes want them ("\r\n"); a script
// reading standard error wants plain line ends, and no empty line at the end.
std::string ForStandardError(std::u16string_view text) {
  std::string out;
  const std::string utf8 = platform::Utf16ToUtf8(text);
  out.reserve(utf8.size() + 1);
  for (const char c : utf8) {
    if (c != '\r') out += c;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

void WriteStandardError(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

// A label's text as it reads: rich text reduced to its words, access-key marks dropped.
QString ReadableText(const QLabel& label) {
  QString text = label.text();
  if (Qt::mightBeRichText(text)) text = QTextDocumentFragment::fromHtml(text).toPlainText();
  if (label.buddy() != nullptr) text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return text.trimmed();
}

}  // namespace

void SetNobodyToAnswer(bool nobody) { g_nobodyToAnswer = nobody; }

bool NobodyToAnswer() { return g_nobodyToAnswer.load(); }

void PrintUnattendedMessage(std::u16string_view text) { WriteStandardError(ForStandardError(text)); }

void ReportUnansweredQuestion(std::u16string_view text) {
  g_questionUnanswered = true;
  std::string bytes = text.empty() ? std::string() : ForStandardError(text);
  bytes += ForStandardError(GetLangString(0, u"Nobody can answer this question in a run without a display: it "
                                              u"is answered Cancel and the task fails."));
  WriteStandardError(bytes);
}

bool QuestionWentUnanswered() { return g_questionUnanswered.load(); }

std::u16string DescribeDialog(const QDialog& dialog) {
  QStringList lines;
  if (!dialog.windowTitle().isEmpty()) lines << dialog.windowTitle();
  if (const auto* box = qobject_cast<const QMessageBox*>(&dialog)) {
    lines << box->text();
    return ToU16(lines.join(QLatin1Char('\n')));
  }
  for (const QWidget* widget : dialog.findChildren<QWidget*>()) {
    // Texts the dialog keeps hidden (other pages of a sheet, say) are not part of what it asks.
    if (!widget->isVisibleTo(&dialog)) continue;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      text = ReadableText(*label);
    } else if (const auto* shown = qobject_cast<const QLineEdit*>(widget); shown != nullptr && shown->isReadOnly()) {
      // A read-only box names what the question is about (the file, the volume).
      text = shown->text().trimmed();
    }
    if (!text.isEmpty()) lines << text;
  }
  return ToU16(lines.join(QLatin1Char('\n')));
}
