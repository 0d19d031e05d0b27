// The views of the main frame: the folder tree, the file list and the track list, made and put
// into the frame's pane slots by InstallMainViews, which also registers the view services the
// engines call (UiViewServices, ui/views/view_services.h) and the status bar's selection
// counters. The frame and the commands reach the views through the accessors below.
//
// After a document was opened, created or closed the frame calls MainTreeView()->Rebuild():
// it fills the tree and shows the root folder in the file list (or empties both).
#pragma once

class CMainFrame;
class CISOTreeView;
class CISOFileView;

// Called once from the frame's constructor.
void InstallMainViews(CMainFrame* frame);

// Null when the views do not exist (console mode, or after the frame is gone).
CISOTreeView* MainTreeView();
CISOFileView* MainFileView();
CISOFileView* MainTrackView();

// Makes views known without a frame (tests build them on their own). Not owning.
void SetMainViews(CISOTreeView* tree, CISOFileView* files, CISOFileView* tracks);
