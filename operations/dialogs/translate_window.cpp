/*
 * Replaces the texts of a widget tree with those of the loaded language, one control at a time.
 * TranslateDialog passes the dialog to TranslateWindowTree, which hands the root and its
 * descendants to TranslateControl. The text a control shows now is part of the lookup, so controls
 * need their texts and "ctrlId" properties before the walk.
 */
#include "operations/dialogs/translate_window.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QVariant>
#include <optional>

#include "core/language.h"
#include "core/language_ui.h"
#include "operations/dialogs/qt_text.h"

namespace {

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

void TranslateControl(QWidget* widget, int dialogId) {
  bool hasId = false;
  const int ctrlId = widget->property("ctrlId").toInt(&hasId);
  // toInt clears hasId for a missing or non-numeric property, so widgets without an id keep their
  // text.
  if (!hasId) return;
  const DialogControl control{ctrlId, TextOf(widget).toStdU16String()};
  if (const std::optional<std::u16string> text = TranslateControlText(dialogId, control)) SetTextOf(widget, ToQString(*text));
}

}  // namespace

void TranslateWindowTree(QWidget* root, int dialogId) {
  if (root == nullptr || GetLoadedLanguage() == nullptr) return;
  TranslateControl(root, dialogId);
  // findChildren searches recursively by default, so controls inside group boxes are reached too.
  for (QWidget* child : root->findChildren<QWidget*>()) TranslateControl(child, dialogId);
}

int TranslateDialog(QDialog* dialog, int dialogId) {
  if (dialog == nullptr) return 1;
  TranslateWindowTree(dialog, dialogId);
  if (const std::optional<std::u16string> caption = TaskInstanceDialogCaption()) dialog->setWindowTitle(ToQString(*caption));
  return 1;
}
