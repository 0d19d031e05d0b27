// The main frame's three toolbars: the main bar (24-pixel pictures with captions), the
// navigation bar (16-pixel buttons and the edit box that shows the current path) and the
// player bar above the track list (buttons, the position slider and the volume slider).
#pragma once

#include <QTimer>

#include "ui/bars/skin_toolbar.h"

class QLineEdit;
class CSkinSlider;

class CMainToolBar : public CSkinToolBar {
  Q_OBJECT
 public:
  explicit CMainToolBar(QWidget* parent);
  // Captions and the common button size (after a language switch too).
  void UpdateButtonTexts();

 protected:
  void SizeButton(CSkinToolButton* button) override;
};

class CEditToolBar : public CSkinToolBar {
  Q_OBJECT
 public:
  static constexpr int kEditBoxId = 32812;
  explicit CEditToolBar(QWidget* parent);
  QLineEdit* EditBox() const { return editBox_; }
  // The edit box over its separator, with the UI font (after a language switch too).
  void PlaceEditBox();
  void SetPathText(const QString& path);

 private:
  QLineEdit* editBox_ = nullptr;
};

class CPlayerToolBar : public CSkinToolBar {
  Q_OBJECT
 public:
  explicit CPlayerToolBar(QWidget* parent);
  CSkinSlider* PositionSlider() const { return position_; }
  CSkinSlider* VolumeSlider() const { return volume_; }
  // The volume slider follows the master volume (disabled when it cannot be read).
  void ShowMasterVolume();
  // The 500 ms tick: the position slider follows the player unless the user holds it.
  void OnTimer();
  void ReloadBackground() override;
  const QTimer& Timer() const { return timer_; }

 private:
  void OnPositionNotice(int code, int position);
  void OnVolumeNotice(int code, int position);

  CSkinSlider* position_ = nullptr;
  CSkinSlider* volume_ = nullptr;
  QTimer timer_;
};

// The track pane: the player bar above the track list. Commands of its bar go to the main
// frame's actions like every other bar's.
class CMixAudioFrame : public QWidget {
  Q_OBJECT
 public:
  CMixAudioFrame(QWidget* trackView, QWidget* parent = nullptr);
  CPlayerToolBar* PlayerBar() const { return playerBar_; }
  QWidget* TrackView() const { return trackView_; }

 private:
  CPlayerToolBar* playerBar_;
  QWidget* trackView_;
};
