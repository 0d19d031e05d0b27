// The document operations of the main frame: open, new, close, save and save as, and the
// commands of the File menu built on them. Every document change goes through these so the
// panes, the bars and the title stay in step.
#include <QApplication>
#include <QCursor>

#include <algorithm>
#include <cstring>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_volumes.h"
#include "core/document_edit.h"
#include "core/document_names.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/read_warnings.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "filesystems/iso9660/image_writer.h"
#include "operations/file_filters.h"
#include "operations/open_image_file.h"
#include "operations/output_files.h"
#include "operations/passwords.h"
#include "operations/save_document.h"
#include "platform/codepage.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/navigation/navigation_commands.h"
#include "ui/external_control/automation_requests.h"
#include "ui/save_as_filter.h"
#include "ui/status_bar.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

// A wait cursor for the length of a scope.
class WaitCursor {
 public:
  WaitCursor() {
    if (QApplication::instance() != nullptr) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (QApplication::instance() != nullptr) QApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

std::u16string NewDocumentNameFor(const ImageDocument* doc, std::u16string_view given) {
  if (!given.empty()) return std::u16string(given);
  std::u16string name = GetLangString(1360, u"New Archive");
  if (doc == nullptr) return name + u".kvf";
  if (doc->kind == DOC_KIND_ISO) return name + u".iso";
  if (doc->kind == DOC_KIND_ARCHIVE) {
    if (doc->archiveSubKind == 1) return name + u".zip";
    if (doc->archiveSubKind == 2) return name + u".7z";
  }
  return name + u".kvf";
}

// The disc-project preset: UDF on, names up to 127 characters. (The document keeps no ISO
// level of its own; the writer's defaults stand for it.)
void ApplyDiscProjectPreset(ImageDocument* doc) {
  doc->udfEnabled = 1;
  doc->jolietNameLimit = 127;
}

bool IsMultiVolumeDaa(const ImageDocument* doc) {
  return doc->daaReader != nullptr && doc->daaReader->volumes.count > 1;
}

std::u16string FolderOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

std::u16string NameOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string ExtensionOf(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot + 1 >= name.size()) return {};
  return std::u16string(name.substr(dot));
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (!CharEqualNoCase(text[text.size() - tail.size() + i], tail[i])) return false;
  }
  return true;
}

bool AllDigits(std::u16string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The name of a volume set without its volume part: name.zip.001 and name.7z.001 (volumes cut
// by number), name.z01 (a zip's earlier volumes), name.part1.rar.
std::u16string WithoutVolumePart(std::u16string name) {
  const size_t slash = name.rfind(u'/');
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return name;
  const std::u16string_view extension = std::u16string_view(name).substr(dot + 1);
  if (AllDigits(extension) || (extension.size() >= 2 && (extension[0] | 0x20) == u'z' && AllDigits(extension.substr(1)))) {
    name.erase(dot);
  } else if (EndsWithNoCase(name, u".rar") && dot > 0) {
    const size_t part = name.rfind(u'.', dot - 1);
    const std::u16string_view between =
        part == std::u16string::npos ? std::u16string_view() : std::u16string_view(name).substr(part + 1, dot - part - 1);
    if ((slash == std::u16string::npos || part > slash) && between.size() > 4 && EndsWithNoCase(between.substr(0, 4), u"part") &&
        AllDigits(between.substr(4))) {
      name.erase(part);
    }
  }
  return name;
}

// The name an archive is saved under: its own (a split set's without the volume part), with the
// extension of what it is written as: a zip or 7z archive stays one, any other becomes a zip.
std::u16string ArchiveSaveName(const ImageDocument* doc, std::u16string name) {
  std::u16string format = g_archiveFormatName != nullptr ? g_archiveFormatName(doc) : std::u16string();
  for (char16_t& c : format) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  const std::u16string extension = format == u"7z" ? u".7z" : u".zip";
  name = WithoutVolumePart(std::move(name));
  if (EndsWithNoCase(name, extension)) return name;
  const size_t slash = name.rfind(u'/');
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1)) name.erase(dot);
  return name + extension;
}

// The document's own name with the extension of what it can be saved as instead: an archive of
// another format becomes a zip archive, every other document an ISO image.
std::u16string ConvertedName(const ImageDocument* doc) {
  if (doc->kind == DOC_KIND_ARCHIVE) return ArchiveSaveName(doc, doc->imagePath);
  std::u16string name = doc->imagePath;
  const size_t slash = name.rfind(u'/');
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1)) name.erase(dot);
  return name + u".iso";
}

}  // namespace

void CMainFrame::RefreshViews() {
  LayoutPanesForDocument();
  if (CISOTreeView* tree = MainTreeView()) {
    tree->Rebuild();
  } else {
    ShowRootFolder();
  }
  ScheduleStatusUpdate();
}

int CMainFrame::OpenDocument(std::u16string_view path, bool noteRecent) {
  WaitCursor wait;
  opening_ = 1;
  ImageDocument* doc = ::OpenImageFile(path, noteRecent ? 1 : 0, 1, 0);
  if (doc != nullptr) {
    // Callers close the old document first; one left open is closed rather than lost.
    if (g_currentDocument != nullptr) CloseDocument();
    g_currentDocument = doc;
    if (doc->videoCdKind == 1) {
      g_viewKind = VIEW_KIND_VIDEO_CD;
    } else if (doc->videoCdKind == 2) {
      g_viewKind = VIEW_KIND_SUPER_VIDEO_CD;
    } else if (doc->kind == DOC_KIND_AUDIO) {
      g_viewKind = VIEW_KIND_AUDIO_PROJECT;
    } else if (CurrentImageSupports(kSupportsAudioTracks) != 0) {
      g_viewKind = VIEW_KIND_AUDIO_TRACKS;
    } else {
      g_viewKind = VIEW_KIND_FILES;
    }
    g_currentFolder = doc->rootFolder;
    newDocumentName_.clear();
    ClearFolderHistory();
    RefreshViews();
    (void)ShowDocumentReadWarnings(doc);
  }
  opening_ = 0;
  UpdateTitle();
  return doc != nullptr ? 1 : 0;
}

void CMainFrame::CloseDocument() {
  ClearFolderHistory();
  if (g_currentDocument != nullptr) ForgetClipboardItems();
  if (g_currentDocument != nullptr) {
    StopPlayback();
    // The views let go of every entry before the document's tree is freed.
    if (CISOTreeView* tree = MainTreeView()) tree->Clear();
    if (CISOFileView* files = MainFileView()) files->Clear();
    if (CISOFileView* tracks = MainTrackView()) tracks->Clear();
    FreeWriterState(g_currentDocument);
    CloseCurrentDocument();
  }
  LayoutPanesForDocument();
  ScheduleStatusUpdate();
  UpdateTitle();
}

namespace {

// Makes a new document current under its name and shows it.
bool AdoptNewDocument(CMainFrame* frame, ImageDocument* doc, std::u16string_view name, std::u16string* nameField) {
  if (doc == nullptr) return false;
  *nameField = NewDocumentNameFor(doc, name);
  g_currentDocument = doc;
  g_currentFolder = doc->rootFolder;
  ClearFolderHistory();
  (void)frame;
  return true;
}

}  // namespace

void CMainFrame::NewImageDocument(std::u16string_view name, bool preset) {
  ImageDocument* doc = NewIsoDocument();
  if (doc != nullptr && preset) ApplyDiscProjectPreset(doc);
  if (!AdoptNewDocument(this, doc, name, &newDocumentName_)) return;
  g_viewKind = VIEW_KIND_FILES;
  RefreshViews();
  UpdateTitle();
}

void CMainFrame::NewAudioCdDocument(std::u16string_view name) {
  if (!AdoptNewDocument(this, ::NewAudioCdDocument(), name, &newDocumentName_)) return;
  g_viewKind = VIEW_KIND_AUDIO_PROJECT;
  g_currentFolder = nullptr;
  RefreshViews();
  UpdateTitle();
}

void CMainFrame::NewKvfArchiveDocument(std::u16string_view name) {
  ImageDocument* doc = NewKvfDocument();
  if (doc != nullptr) doc->jolietNameLimit = 127;
  if (!AdoptNewDocument(this, doc, name, &newDocumentName_)) return;
  g_viewKind = VIEW_KIND_FILES;
  RefreshViews();
  UpdateTitle();
}

void CMainFrame::NewArchiveDocument(std::u16string_view name, int subKind) {
  if (!AdoptNewDocument(this, ::NewArchiveDocument(subKind), name, &newDocumentName_)) return;
  g_viewKind = VIEW_KIND_FILES;
  RefreshViews();
  UpdateTitle();
}

void CMainFrame::NewDefaultDocument() { NewArchiveDocument({}, 1); }

int CMainFrame::QuerySaveModified(std::u16string* savedPath) {
  if (g_currentDocument == nullptr || g_currentDocument->modifiedMask == 0) return 0;
  const int answer = RunMessageBox(
      GetLangString(740, u"The current file has been changed. Do you want to save it?"), MB_YESNOCANCEL | MB_ICONQUESTION,
      {});
  if (answer == IDCANCEL || answer == 0) return -1;
  if (answer == IDYES) {
    std::u16string saved;
    if (!SaveCurrentDocument(&saved)) return -1;
    if (savedPath != nullptr) *savedPath = saved;
  }
  return 0;
}

bool CMainFrame::SaveCurrentDocument(std::u16string* savedPath) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return false;
  // A new try: the error a failed save left (shown then) must not stop this one unsaid.
  ClearStatusText();
  InitTempWorkFolder();
  if (!doc->imagePath.empty() && doc->kind != DOC_KIND_NRG) {
    if (doc->readOnly != 0) {
      *savedPath = doc->imagePath;
      return true;
    }
    if (!IsMultiVolumeDaa(doc) && doc->saveOptions.splitIntoVolumes == 0) {
      // A file that cannot be written again in its own format is never replaced by Save: the
      // user chooses where the other format goes.
      if (!SavingOverSourceKeepsFormat(doc, doc->imagePath)) return SaveDocumentAs(savedPath, ConvertedName(doc));
      const std::u16string path = doc->imagePath;
      int result = 0;
      if (doc->modifiedMask == kModifiedLabel && LabelSavesInPlace(doc)) {
        result = SaveImageDescriptorsInPlace(path);
      } else if (doc->modifiedMask != 0) {
        // The document's own file is replaced by its new contents: that is what Save means,
        // so the file's existence is no question to ask.
        const int askedBefore = g_replaceWithoutAsking;
        g_replaceWithoutAsking = 1;
        result = SaveDocument(path, -1);
        g_replaceWithoutAsking = askedBefore;
      }
      if (result == -1) return false;
      *savedPath = path;
      NoteRecentFile(path);
      return true;
    }
  }
  return SaveDocumentAs(savedPath);
}

bool CMainFrame::SaveDocumentAs(std::u16string* savedPath, std::u16string_view suggestion) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return false;
  ClearStatusText();
  InitTempWorkFolder();
  if (doc->readOnly != 0) return false;
  std::u16string suggested;
  std::u16string extension;
  if (!suggestion.empty()) {
    suggested = std::u16string(suggestion);
  } else if (IsMultiVolumeDaa(doc)) {
    suggested = MakeDaaMainFileName(doc->daaReader);
  } else if (!doc->outputPath.empty() || !doc->imagePath.empty()) {
    suggested = !doc->outputPath.empty() ? doc->outputPath : doc->imagePath;
    // An archive is offered as what it is (a split set as its own kind, not as volume files).
    if (doc->kind == DOC_KIND_ARCHIVE) suggested = ArchiveSaveName(doc, suggested);
  } else {
    suggested = newDocumentName_;
  }
  extension = ExtensionOf(NameOf(suggested));
  if (extension.empty()) extension = u".iso";
  std::optional<std::u16string> chosen =
      ShowSaveFileDialog(this, BuildSaveAsFilter(doc), extension, NameOf(suggested), FolderOf(suggested));
  if (!chosen) return false;
  if (SaveDocumentAsChosen(*chosen) == -1) return false;
  *savedPath = doc->outputPath.empty() ? *chosen : doc->outputPath;
  // Here rather than on reopening: a save at the close question reopens nothing.
  NoteRecentFile(*savedPath);
  return true;
}

void CMainFrame::OpenStartupFile() {
  CloseDocument();
  if (OpenDocument(startupFile_) == 0) NewDefaultDocument();
  ClearDocumentModified();
  UpdateBarsForView(0);
}

// ---------------------------------------------------------------------------------------------
// Commands.

namespace {

// The password the document's file is written with, empty when none.
std::u16string SavePasswordOf(const ImageDocument* doc) {
  if (doc == nullptr || doc->savePassword.isSet == 0 || doc->savePassword.text[0] == '\0') return {};
  const std::string_view text(doc->savePassword.text.data(), strnlen(doc->savePassword.text.data(), kPasswordBytes));
  return platform::MultiByteToUtf16(text, platform::kCodePageAnsi).value_or(std::u16string());
}

// After a save the document is opened again from what was written, with the password it was
// written with (the user gave it already); the save has already put it on the recent files.
void ReopenSaved(CMainFrame* frame, const std::u16string& path) {
  const std::u16string password = SavePasswordOf(g_currentDocument);
  frame->CloseDocument();
  if (!password.empty()) OfferPasswordForNextOpen(path, password);
  const int opened = frame->OpenDocument(path, false);
  OfferPasswordForNextOpen({}, {});
  if (opened == 0) frame->NewDefaultDocument();
  ClearDocumentModified();
  frame->UpdateBarsForView(0);
}

}  // namespace

void CMainFrame::OnFileNew(int commandId) {
  if (QuerySaveModified() == -1) return;
  CloseDocument();
  switch (commandId) {
    case ID_FILE_NEW_7Z: NewArchiveDocument({}, 2); break;
    case ID_FILE_NEW_IMAGE: NewImageDocument({}, false); break;
    case ID_FILE_NEW_DATA_DISC: NewImageDocument({}, true); break;
    case ID_FILE_NEW_KVF: NewKvfArchiveDocument({}); break;
    case ID_FILE_NEW_XDI:
      NewImageDocument({}, true);
      if (g_currentDocument != nullptr) {
        g_currentDocument->kind = DOC_KIND_XDI;
        newDocumentName_ = GetLangString(1360, u"New Archive") + u".xdi";
      }
      break;
    default: NewArchiveDocument({}, 1); break;
  }
  if (g_currentDocument == nullptr) NewDefaultDocument();
  ClearDocumentModified();
  UpdateBarsForView(0);
}

void CMainFrame::StartNewDataDisc() { OnFileNew(ID_FILE_NEW_DATA_DISC); }

void CMainFrame::StartNewAudioCd() {
  if (QuerySaveModified() == -1) return;
  CloseDocument();
  NewAudioCdDocument({});
  if (g_currentDocument == nullptr) NewDefaultDocument();
  ClearDocumentModified();
  UpdateBarsForView(0);
}

void CMainFrame::OnFileOpen() {
  std::u16string saved;
  if (QuerySaveModified(&saved) == -1) return;
  const std::optional<std::u16string> path = ShowOpenFileDialog(this, BuildOpenFilter(), u".iso");
  if (!path) {
    // The document was saved before the dialog: the window shows the file as written, unmarked.
    if (!saved.empty()) ReopenSaved(this, saved);
    return;
  }
  CloseDocument();
  if (OpenDocument(*path) == 0) NewDefaultDocument();
  ClearDocumentModified();
  UpdateBarsForView(0);
  g_automation = 0;
  ClearAutomationFlag();
}

void CMainFrame::OnFileClose() {
  if (QuerySaveModified() == -1) return;
  CloseDocument();
  NewDefaultDocument();
  ClearDocumentModified();
  UpdateBarsForView(0);
}


void CMainFrame::OnFileSave() {
  std::u16string saved;
  if (!SaveCurrentDocument(&saved)) return;
  ReopenSaved(this, saved);
}

void CMainFrame::OnFileSaveAs() {
  std::u16string saved;
  const bool ok = SaveDocumentAs(&saved);
  g_automation = 0;
  ClearAutomationFlag();
  if (!ok) return;
  ReopenSaved(this, saved);
}
