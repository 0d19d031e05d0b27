// The view half of the services the engines call (core/services.h): keeping the folder tree and
// the file list in step with edits of the current document, redraw suspension around bulk
// edits, the selection of the lists, and relabelling after a language change. The frame's half
// (title, focused pane, message boxes) comes from FrameViewServices, so one registered object
// answers both. InstallMainViews registers one; tests may register their own instance.
// Everything here runs on the UI thread and does nothing in console mode; the adding job's
// scanner thread reaches the views only through UpdateViewsForEntry and DetachClipboardItem,
// which carry what must happen at once to the UI thread.
#pragma once

#include "ui/ui_services.h"

class UiViewServices : public FrameViewServices {
 public:
  void UpdateViewsForEntry(ImageDocument* document, TreeFolder* folder, TreeEntry* entry, int added) override;
  void SuspendBothViews() override;
  void RedrawBothViews() override;
  void ShowFolderInMainList(TreeFolder* folder) override;
  void UpdateListItemDate(ImageDocument* document, TreeFolder* folder, TreeEntry* entry) override;
  std::vector<int> CollectSelectedItems(ViewPane pane) override;
  void RemoveEntriesFromList(ViewPane pane, TreeFolder* folder) override;
  void RebuildSubfolders(TreeFolder* folder) override;
  void ShowRootFolder() override;
  void SelectFolder(TreeFolder* folder, std::u16string_view text) override;
  void UpdateTrackPauseColumn(DiscLayout* layout) override;
  void RefreshLanguageTexts() override;
  void StopPlayback() override;
  void RemoveRecentFile(std::u16string_view path) override;
  void DetachClipboardItem(TreeEntry* entry, TreeFolder* folder, int index) override;

 private:
  static void RemoveEntryFromViews(TreeFolder* folder, TreeEntry* entry);

  int suspendDepth_ = 0;
};
