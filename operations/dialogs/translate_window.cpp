#include "operations/dialogs/translate_window.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QVariant>

#include "core/language.h"
#include "core/services.h"
#include "operations/dialogs/qt_text.h"

namespace {

constexpr int kOkId = 1;
constexpr int kCancelId = 2;

QString TextOf(const QWidget* widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  return {};
}

void SetTextOf(QWidget* widget, const QString& text) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  }
}

void TranslateControl(QWidget* widget, int dialogId, const LanguageTable& table) {
  bool hasId = false;
  const int ctrlId = widget->property("ctrlId").toInt(&hasId);
  if (!hasId) return;
  // The window text is read as the system reads it: at most 63 characters.
  const QString current = TextOf(widget).left(63);
  if (current == QStringLiteral("...")) return;
  if (ctrlId == kOkId && current == QStringLiteral("OK")) {
    SetTextOf(widget, LangText(30870, u"OK"));
    return;
  }
  if (ctrlId == kCancelId && current == QStringLiteral("Cancel")) {
    SetTextOf(widget, LangText(30880, u"Cancel"));
    return;
  }
  const std::u16string* text = FindLangControlText(table, dialogId, ctrlId);
  if (text != nullptr && !text->empty()) SetTextOf(widget, ToQString(*text));
}

}  // namespace

void TranslateWindowTree(QWidget* root, int dialogId) {
  const std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (root == nullptr || table == nullptr) return;
  TranslateControl(root, dialogId, *table);
  for (QWidget* child : root->findChildren<QWidget*>()) TranslateControl(child, dialogId, *table);
}

int TranslateDialog(QDialog* dialog, int dialogId) {
  if (dialog == nullptr) return 1;
  TranslateWindowTree(dialog, dialogId);
  if (g_commandLine.elevatedRun) {
    dialog->setWindowTitle(LangText(30440, u"Velmorabinder Virtual Drive"));
  } else if (g_commandLine.ownerRun) {
    dialog->setWindowTitle(QStringLiteral("Velmorabinder"));
  }
  return 1;
}
