// The icons of the track list's rows: an audio track shows the desktop's audio symbol, a Video CD
// track its video symbol (the desktop knows no file type for CD tracks themselves), and the track
// being played (the disc layout's playing-track index) shows the playing-track icon instead,
// which the main window makes when it starts.
#pragma once

#include <QIcon>

struct DiscLayout;

// The playing-track icon; null until PreparePlayingTrackIcon has run.
extern QIcon g_playingTrackIcon;
// Makes the playing-track icon: the player bar's own Play picture, else the desktop theme's play
// symbol, else the style's, which every platform plugin (the offscreen one included) can draw.
void PreparePlayingTrackIcon();

// The icon of a track row.
QIcon TrackIcon(const DiscLayout* layout, int track);
