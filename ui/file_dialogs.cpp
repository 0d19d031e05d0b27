/*
 * Turns a request for an open or save path into a chosen path, or nullopt. The two Show functions
 * fill a FileDialogRequest and hand it to Ask, which settles the starting folder and passes the
 * request to the installed responder or, without one, to RunQtDialog. Ask also keeps the shared
 * state: the open flag around the call and the last path afterwards. Filter numbers are 1-based
 * throughout, so the Qt list must keep the order of the separator-zero list.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <vector>

#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/qt_paths.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/unattended_run.h"

int g_fileDialogOpen = 0;
int g_prefillDocumentPath = 0;
std::u16string g_fileDialogPath;

namespace {

// A local static is built on first use, so a responder can be installed even during static
// initialization. While it is empty, Ask falls back to the Qt dialog.
FileDialogResponder& Responder() {
  static FileDialogResponder responder;
  return responder;
}

struct FilterEntry {
  std::u16string label;
  std::u16string patterns;
};

// Reads label and pattern pairs, each string closed by a zero: "Images (*.iso;*.img)", zero,
// "*.iso;*.img", zero gives one entry. The view must span the embedded zeros; one made from a bare
// pointer would end at the first label.
std::vector<FilterEntry> SplitFilters(std::u16string_view filters) {
  std::vector<FilterEntry> entries;
  size_t pos = 0;
  while (pos < filters.size()) {
    const size_t labelEnd = filters.find(u'\0', pos);
    // An empty label is the list's closing zero. A last string without its own zero is dropped
    // rather than read past the end.
    if (labelEnd == std::u16string_view::npos || labelEnd == pos) break;
    const size_t patternEnd = filters.find(u'\0', labelEnd + 1);
    if (patternEnd == std::u16string_view::npos) break;
    entries.push_back({std::u16string(filters.substr(pos, labelEnd - pos)),
                       std::u16string(filters.substr(labelEnd + 1, patternEnd - labelEnd - 1))});
    pos = patternEnd + 1;
  }
  return entries;
}

// The dialog keeps the typed name's extension in step with the filter the user picks.
std::optional<FileDialogAnswer> RunQtDialog(QWidget* owner, const FileDialogRequest& request) {
  // exec() blocks until somebody closes the dialog, so an unattended run reports the question and
  // returns the same result as Cancel.
  if (NobodyToAnswer()) {
    ReportUnansweredQuestion(request.save ? GetLangString(0, u"Save As") : GetLangString(0, u"Open"));
    return std::nullopt;
  }
  QFileDialog dialog(owner);
  const QStringList nameFilters = ToQtNameFilters(request.filters);
  dialog.setNameFilters(nameFilters);
  // An index outside 1 to the list size leaves the dialog on its own default filter.
  if (request.filterIndex >= 1 && request.filterIndex <= nameFilters.size()) {
    dialog.selectNameFilter(nameFilters[request.filterIndex - 1]);
  }
  if (!request.initialFolder.empty()) dialog.setDirectory(ToQString(request.initialFolder));
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Replacing is asked by the writers themselves (ConfirmReplaceExistingFile).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.initialName.empty()) dialog.selectFile(ToQString(request.initialName));
    const std::u16string filters = request.filters;
    // The lists are captured by value and the dialog by reference; the connection ends with the
    // dialog, so the reference cannot outlive it.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, nameFilters, filters](const QString& f) {
      const QStringList chosen = dialog.selectedFiles();
      if (chosen.isEmpty()) return;
      std::u16string name = ToU16(QFileInfo(chosen.first()).fileName());
      if (name.empty()) return;
      // Position in nameFilters plus one is the number in the original list: the second filter has
      // indexOf 1 and is passed as 2.
      SetExtensionFromFilter(name, filters, static_cast<int>(nameFilters.indexOf(f)) + 1);
      dialog.selectFile(ToQString(name));
    });
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!request.initialName.empty()) dialog.selectFile(ToQString(request.initialName));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  FileDialogAnswer answer;
  // The dialog shows a name that is not UTF-8 as Qt decodes it: the file meant is found on disk.
  std::optional<std::u16string> picked = ExactPickedPath(ToU16(dialog.selectedFiles().first()));
  // A pick that cannot be matched to a path is passed on as a Cancel.
  if (!picked) return std::nullopt;
  answer.path = std::move(*picked);
  answer.filterIndex = static_cast<int>(nameFilters.indexOf(dialog.selectedNameFilter())) + 1;
  // A filter that is not in the list gives indexOf -1, hence 0 here; the first filter stands in so
  // callers get a valid 1-based number.
  if (answer.filterIndex < 1) answer.filterIndex = 1;
  return answer;
}

// "/discs/a.iso" gives "/discs" and "/a.iso" gives "/", since cutting at slash 0 would leave
// nothing. A bare name gives an empty folder.
std::u16string FolderOfPath(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos) return {};
  return std::u16string(path.substr(0, slash == 0 ? 1 : slash));
}

std::optional<FileDialogAnswer> Ask(QWidget* owner, FileDialogRequest request) {
  // A folder named by the caller wins. Before any path is remembered this stays empty, and
  // RunQtDialog then sets no directory.
  if (request.initialFolder.empty()) request.initialFolder = FolderOfPath(g_fileDialogPath);
  g_fileDialogOpen = 1;
  std::optional<FileDialogAnswer> answer =
      Responder() ? Responder()(owner, request) : RunQtDialog(owner, request);
  g_fileDialogOpen = 0;
  // Cancel keeps the earlier path. The 1024-unit limit applies to the remembered copy alone; the
  // caller gets the full path.
  if (answer && !answer->path.empty()) g_fileDialogPath = answer->path.substr(0, 1024);
  return answer;
}

}  // namespace

// Bypasses Ask, so neither the open flag nor the remembered path changes here.
std::optional<std::optional<FileDialogAnswer>> AskFileDialogResponder(QWidget* owner, const FileDialogRequest& request) {
  if (!Responder()) return std::nullopt;
  return Responder()(owner, request);
}

void SetFileDialogResponder(FileDialogResponder responder) { Responder() = std::move(responder); }

QStringList ToQtNameFilters(std::u16string_view filters) {
  QStringList list;
  for (const FilterEntry& entry : SplitFilters(filters)) {
    // The label carries its patterns as "text (a;b)"; Qt wants them space-separated.
    std::u16string_view text = entry.label;
    // The last " (" is the cut, so "Disc (CD) (*.iso;*.img)" keeps "Disc (CD)" and becomes "Disc
    // (CD) (*.iso *.img)". A label without one is kept whole.
    if (const size_t open = text.rfind(u" ("); open != std::u16string_view::npos) text = text.substr(0, open);
    QString patterns = ToQString(entry.patterns);
    patterns.replace(u';', u' ');
    list.push_back(ToQString(text) + QStringLiteral(" (") + patterns + QStringLiteral(")"));
  }
  return list;
}

std::optional<std::u16string> ShowOpenFileDialog(QWidget* owner, std::u16string_view filters,
                                                 std::u16string_view defaultExtension) {
  FileDialogRequest request;
  request.filters = std::u16string(filters);
  request.defaultExtension = std::u16string(defaultExtension);
  if (g_prefillDocumentPath == 1 && g_currentDocument != nullptr && !g_currentDocument->imagePath.empty()) {
    request.initialName = g_currentDocument->imagePath.substr(0, 1024);
  }
  std::optional<FileDialogAnswer> answer = Ask(owner, request);
  if (!answer || answer->path.empty()) return std::nullopt;
  return answer->path;
}

std::optional<std::u16string> ShowSaveFileDialog(QWidget* owner, std::u16string_view filters,
                                                 std::u16string_view defaultExtension, std::u16string_view initialName,
                                                 std::u16string_view initialFolder) {
  FileDialogRequest request;
  request.save = true;
  request.filters = std::u16string(filters);
  request.defaultExtension = std::u16string(defaultExtension);
  // "iso" and ".iso" both become "*.iso"; an empty default extension leaves "*".
  std::u16string pattern = u"*";
  if (!defaultExtension.empty() && defaultExtension.front() != u'.') pattern += u'.';
  pattern += defaultExtension;
  request.filterIndex = FindFilterIndex(filters, pattern);
  request.initialName = std::u16string(initialName);
  // The name is fitted to the filter beforehand, because filterSelected comes only when the user
  // picks another one.
  if (!request.initialName.empty()) SetExtensionFromFilter(request.initialName, filters, request.filterIndex);
  request.initialFolder = std::u16string(initialFolder);
  std::optional<FileDialogAnswer> answer = Ask(owner, request);
  if (!answer || answer->path.empty()) return std::nullopt;
  // Only the file name decides whether an extension is there: a dot in a folder name is not one.
  const size_t slash = answer->path.rfind(u'/');
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  std::u16string name = answer->path.substr(nameStart);
  // The filter chosen at the end counts, not the one first shown. For "/discs/v1.0/backup"
  // nameStart is 12, so only "backup" is examined.
  AddFilterExtension(name, filters, answer->filterIndex);
  return answer->path.substr(0, nameStart) + name;
}
