// A page of a property sheet (the archive property sheet, the options sheet): a widget shown as
// one tab, translated by its template id, told when the user leaves it and when the sheet is
// confirmed.
#pragma once

#include <QWidget>

class CPropertyPage : public QWidget {
  Q_OBJECT
 public:
  CPropertyPage(int templateId, QWidget* parent) : QWidget(parent), templateId_(templateId) {}

  int TemplateId() const { return templateId_; }
  // The tab's title: the translated page title, else `englishTitle`.
  QString Title(const QString& englishTitle) const;

  // The sheet is about to run: show the values of the record and the document.
  virtual void OnInitPage() {}
  // Before the user leaves the page or the sheet is confirmed: false keeps the user on it.
  virtual bool OnKillActive() { return true; }
  // The sheet was confirmed: store what the page edits.
  virtual void OnOK() {}

 private:
  int templateId_;
};

// The text cut to at most `maxUnits` UTF-16 units, never between the two halves of a pair.
std::u16string CutTextWithoutSplitting(std::u16string_view text, size_t maxUnits);
