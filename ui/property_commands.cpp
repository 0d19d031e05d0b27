/*
 * Opens the modal sheets that edit the current document's archive settings, and connects them to
 * the frame's commands. Both sheet functions take the same path: the settings are read from
 * g_currentDocument into the sheet, the sheet runs, and only OK writes them back and sets the
 * modified state. RunArchivePropertySheet then refreshes the views, while SaveArchiveWithSheet
 * goes on to write the document to the chosen path.
 */
#include "ui/property_commands.h"

#include "core/document_edit.h"
#include "core/image_document.h"
#include "operations/archive_save_settings.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/prop_page_shell_save.h"
#include "operations/save_document.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"
#include "ui/views/view_refresh.h"

namespace {

// The archive properties apply to documents whose tree the program can write back.
bool PropertiesAllowed() {
  const ImageDocument* doc = g_currentDocument;
  // A folder tree alone is not enough: a document with a FAT, NTFS or ext2 volume, or of the WIM
  // kind, is refused.
  return doc != nullptr && doc->rootFolder != nullptr && doc->fatVolume == nullptr && doc->ntfsVolume == nullptr &&
         doc->ext2Volume == nullptr && doc->kind != DOC_KIND_WIM;
}

void RefreshAfterSheet(CMainFrame& frame) {
  // The label may have renamed the root and the dates page redated the entries.
  if (CISOTreeView* tree = MainTreeView()) tree->Rebuild();
  RefreshMainList();
  frame.LayoutPanesForDocument();
  frame.UpdateTitle();
}

}  // namespace

bool RunArchivePropertySheet(CMainFrame& frame, int mode) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return false;
  CPropSheet sheet(&frame, doc, mode);
  // The sheet works on its own settings, so a cancel leaves the document as it was.
  GetArchiveSaveSettings(doc, &sheet.settings);
  if (sheet.DoModal() != QDialog::Accepted) return false;
  SetDocumentModified(static_cast<uint32_t>(ApplyArchiveSaveSettings(doc, sheet.settings)));
  RefreshAfterSheet(frame);
  return true;
}

bool SaveArchiveWithSheet(CMainFrame& frame, std::u16string_view proposed, std::u16string* savedPath) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return false;
  CPropSheet sheet(&frame, doc, PROP_SHEET_SAVE_ARCHIVE);
  sheet.ShellSave()->SetTargetPath(proposed);
  GetArchiveSaveSettings(doc, &sheet.settings);
  if (sheet.DoModal() != QDialog::Accepted) return false;
  // Applied before the save, so that the file is written with the new settings. They stay in the
  // document even when the save then fails.
  SetDocumentModified(static_cast<uint32_t>(ApplyArchiveSaveSettings(doc, sheet.settings)));
  const std::u16string target = sheet.ShellSave()->Choice().path;
  // On failure *savedPath is left untouched.
  if (target.empty() || SaveDocumentAsChosen(target) == -1) return false;
  *savedPath = doc->outputPath.empty() ? target : doc->outputPath;
  return true;
}

void RegisterPropertyCommands(CMainFrame& frame) {
  CMainFrame* owner = &frame;
  auto properties = [owner] {
    // Tested here as well, because ID_ARCHIVE_PROPERTIES shares this handler but is registered
    // without an enable test.
    if (PropertiesAllowed()) (void)RunArchivePropertySheet(*owner, PROP_SHEET_PROPERTIES);
  };
  frame.SetCommandHandler(ID_FILE_ARCHIVE_PROPERTIES, properties, PropertiesAllowed);
  frame.SetCommandHandler(ID_ARCHIVE_PROPERTIES, properties);
  frame.SetCommandHandler(ID_ARCHIVE_SETTINGS, [owner] { (void)RunArchivePropertySheet(*owner, PROP_SHEET_COMMENT); },
                          [] { return g_currentDocument != nullptr; });
  frame.SetCommandHandler(ID_SPLIT_ARCHIVE, [owner] {
    CSplitArchiveDlg dialog(g_currentDocument, owner);
    (void)RunModalDialog(&dialog);
    owner->UpdateTitle();
  }, [] { return g_currentDocument != nullptr; });
}
