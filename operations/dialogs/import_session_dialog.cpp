/*
 * Lists the choices an image offers and reports the index of the one to open. The mode selects the
 * title, the columns and the cells; the rows are added in the order of choice.rows, so a list
 * index is also an index into that vector. Selection changes switch the Import button, and accept
 * stores the final row for ChosenRow.
 */
#include "operations/dialogs/import_session_dialog.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

// `percent` is a share of the list's minimum width: at 360 pixels, 40 gives a column of 144.
struct Column {
  QString title;
  int percent;
};

std::vector<Column> ColumnsOf(ImportChoiceMode mode) {
  switch (mode) {
    case ImportChoiceMode::kPartition:
      return {{LangText(1630, u"Partition"), 20}, {LangText(30010, u"Type"), 40}, {LangText(30020, u"Size"), 35}};
    case ImportChoiceMode::kWim:
      return {{LangText(0, u"Image"), 20}, {LangText(0, u"Name"), 75}};
    default:
      return {{LangText(1720, u"Session"), 50}, {LangText(1730, u"Size"), 40}};
  }
}

// The cells must match ColumnsOf in number and order for each mode. In WIM mode the "Name" column
// shows row.type.
QStringList CellsOf(ImportChoiceMode mode, const ImportChoiceRow& row) {
  switch (mode) {
    case ImportChoiceMode::kPartition:
      return {ToQString(row.name), ToQString(row.type), ToQString(row.size)};
    case ImportChoiceMode::kWim:
      return {ToQString(row.name), ToQString(row.type)};
    default:
      return {ToQString(row.name), ToQString(row.size)};
  }
}

QString TitleOf(ImportChoiceMode mode) {
  switch (mode) {
    case ImportChoiceMode::kPartition:
      return LangText(1650, u"Import Partition");
    case ImportChoiceMode::kWim:
      return LangText(1640, u"Import Image");
    default:
      return LangText(0, u"Import Session");
  }
}

}  // namespace

// choice_ is a reference that accept reads later, so the caller's ImportChoice must outlive the
// dialog.
CImportSessionDlg::CImportSessionDlg(const ImportChoice& choice, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), choice_(choice) {
  setWindowTitle(TitleOf(choice.mode));
  auto* outer = new QVBoxLayout(this);
  list_ = WithCtrlId(new QTreeWidget(this), IDC_IMPORT_LIST);
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumWidth(360);
  const std::vector<Column> columns = ColumnsOf(choice.mode);
  QStringList titles;
  for (const Column& column : columns) titles << column.title;
  list_->setHeaderLabels(titles);
  for (size_t i = 0; i < columns.size(); ++i) {
    list_->setColumnWidth(static_cast<int>(i), list_->minimumWidth() * columns[i].percent / 100);
  }
  for (const ImportChoiceRow& row : choice.rows) list_->addTopLevelItem(new QTreeWidgetItem(CellsOf(choice.mode, row)));
  outer->addWidget(list_);
  CImageButton* import = AddOkCancelRow(this, outer);
  import->setText(LangText(0, u"Import"));
  auto updateImport = [this, import] { import->setEnabled(SelectedRow() >= 0); };
  connect(list_, &QTreeWidget::itemSelectionChanged, this, updateImport);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (SelectedRow() >= 0) accept();
  });
  // An index out of range, such as -1, leaves the list without a preselected row.
  if (choice.preselected >= 0 && choice.preselected < list_->topLevelItemCount()) {
    list_->setCurrentItem(list_->topLevelItem(choice.preselected));
  }
  // Called once by hand because no selection signal arrives when nothing was preselected, and
  // Import would then stay enabled.
  updateImport();
}

int CImportSessionDlg::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  return selected.size() == 1 ? list_->indexOfTopLevelItem(selected.front()) : -1;
}

// Called with no row selected, it falls back to DefaultImportRow, so ChosenRow gets a value before
// the dialog closes.
void CImportSessionDlg::accept() {
  const int row = SelectedRow();
  chosenRow_ = row >= 0 ? row : DefaultImportRow(choice_);
  CSkinDialog::accept();
}
