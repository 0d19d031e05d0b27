// Deleting tracks from the track list: its own delete commands for audio and Video CD tracks,
// and the frame's Delete while the track list has the focus.
#pragma once

class CMainFrame;

// Registers the track list's delete commands in the frame's command table.
void InstallTrackDeleteCommands(CMainFrame* frame);
// The selected tracks of the current audio or Video CD document, after asking; the track list
// is filled again for the tracks that remain.
void DeleteSelectedTracks();
// Whether the selected tracks may be deleted: a writable document whose kind of track (Video CD
// tracks for a Video CD, else audio tracks) the track list shows, and at least one row selected.
bool CanDeleteSelectedTracks();
