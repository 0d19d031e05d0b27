/*
 * Picks the icon of a track row: the playing-track icon for the track being played, once that icon
 * has been prepared, otherwise one chosen by the track's mode.
 */
#include "ui/views/track_icons.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStyle>

#include "core/disc_layout.h"
#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"
#include "ui/views/entry_texts.h"

QIcon g_playingTrackIcon;

void PreparePlayingTrackIcon() {
  const QImage play = UiImageById(UI_IMAGE_PLAYER_FIRST);
  g_playingTrackIcon = !play.isNull() ? QIcon(QPixmap::fromImage(play))
                                      : QIcon::fromTheme(QStringLiteral("media-playback-start"),
                                                         QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
}

QIcon TrackIcon(const DiscLayout* layout, int track) {
  if (track == layout->playingTrack && !g_playingTrackIcon.isNull()) return g_playingTrackIcon;
  // Without an icon theme the icons of music and video files stand in.
  static const QIcon audio = QIcon::fromTheme(QStringLiteral("audio-x-generic"), FileNameIcon(QStringLiteral("track.wav")));
  // Like the audio icon, made on the first call that gets this far and then reused for later rows.
  static const QIcon video = QIcon::fromTheme(QStringLiteral("video-x-generic"), FileNameIcon(QStringLiteral("track.mpg")));
  // The track must be a valid index into trackMode; any mode other than TRACK_MODE_MODE2_FORM2
  // gets the audio icon.
  return layout->trackMode[static_cast<size_t>(track)] == TRACK_MODE_MODE2_FORM2 ? video : audio;
}
