/*
 * Builds three skinned toolbars and a frame that stacks the player bar above a track view. The
 * main bar sizes its buttons from their captions, the navigation bar shows a path in a read-only
 * box, and the player bar carries a position and a volume slider. Data runs both ways in the
 * player bar: a timer polls the player and moves the position slider, while slider notices seek in
 * the track or set the master volume.
 */
#include "ui/bars/frame_toolbars.h"

#include <QFontMetrics>
#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "core/audio_mixer.h"
#include "ui/controls/skin_slider.h"
#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"
#include "ui/skin/ui_resources.h"

namespace {

constexpr int kEditBoxWidth = 350;
constexpr int kPositionSliderWidth = 220;
constexpr int kVolumeSliderWidth = 68;
constexpr int kPlayerTimerMs = 500;
// Each slider takes its separator's id twice: as its own ctrlId and as the place in the bar where
// it is put.
constexpr int kPositionSliderSeparator = 33132;
constexpr int kVolumeSliderSeparator = 33142;
// The main bar's pictures sit in 32 x 30 cells (not themed); captions below.
constexpr int kMainImageCellHeight = 30;
constexpr int kMainMinimumWidth = 46;

int LabelHeight() { return QFontMetrics(ToolbarLabelFont()).height(); }

int LabelWidth(const std::u16string& label) {
  return QFontMetrics(ToolbarLabelFont()).horizontalAdvance(QString::fromStdU16String(label));
}

}  // namespace

CMainToolBar::CMainToolBar(QWidget* parent) : CSkinToolBar(TOOLBAR_SET_MAIN, parent) {
  setObjectName(QStringLiteral("mainToolBar"));
  SetupButtons();
  Background().SetVerticalOffset(0);
  UpdateButtonTexts();
}

// Left empty because no button can be sized alone: the common width depends on the longest
// caption, which UpdateButtonTexts finds first.
void CMainToolBar::SizeButton(CSkinToolButton*) {}

// Works in two passes, since the widest caption must be known before any button is sized. A button
// with a negative row has no table entry, so it adds nothing to the width but still gets the
// common size.
void CMainToolBar::UpdateButtonTexts() {
  int width = kMainMinimumWidth;
  for (const auto& [id, button] : buttons_) {
    const int row = button->Row();
    if (row < 0) continue;
    const UiImageRow& imageRow = g_uiImageTable[static_cast<std::size_t>(row)];
    width = std::max(width, LabelWidth(imageRow.label) + 14);
    button->setToolTip(QString::fromStdU16String(imageRow.label));
  }
  const int height = kMainImageCellHeight + LabelHeight() + 5;
  for (const auto& [id, button] : buttons_) {
    const int row = button->Row();
    const int dropDown = row >= 0 ? g_uiImageTable[static_cast<std::size_t>(row)].dropDown : 0;
    // With a widest caption of 60 pixels the common width is 74; a button with dropDown 2 becomes
    // 90 wide, one with 1 becomes 86.
    button->setFixedSize(width + (dropDown == 2 ? 16 : dropDown == 1 ? 12 : 0), height);
    button->update();
  }
  setFont(UiFont());
}

CEditToolBar::CEditToolBar(QWidget* parent) : CSkinToolBar(TOOLBAR_SET_NAVIGATION, parent) {
  setObjectName(QStringLiteral("navigationToolBar"));
  SetupButtons();
  editBox_ = new QLineEdit(this);
  editBox_->setProperty("ctrlId", kEditBoxId);
  editBox_->setObjectName(QStringLiteral("pathEditBox"));
  // The box shows where the file list is; navigating happens in the tree and the list.
  editBox_->setReadOnly(true);
  PlaceAtSeparator(kEditBoxId, editBox_);
  PlaceEditBox();
}

void CEditToolBar::PlaceEditBox() {
  // The separator's 350 pixels shrunk by 2 on each side.
  editBox_->setFixedWidth(kEditBoxWidth - 4);
  editBox_->setFont(UiFont());
  setFont(UiFont());
}

void CEditToolBar::SetPathText(const QString& path) {
  editBox_->setText(path);
  // The line starts with the document and the folder: those show when it is longer than the box.
  editBox_->setCursorPosition(0);
}

CPlayerToolBar::CPlayerToolBar(QWidget* parent) : CSkinToolBar(TOOLBAR_SET_PLAYER, parent) {
  setObjectName(QStringLiteral("playerToolBar"));
  SetupButtons();
  position_ = new CSkinSlider(SLIDER_MODE_POSITION, this);
  position_->setProperty("ctrlId", kPositionSliderSeparator);
  position_->setFixedSize(kPositionSliderWidth - 8, 22);
  position_->SetToolbarBackground(&Background());
  PlaceAtSeparator(kPositionSliderSeparator, position_);
  volume_ = new CSkinSlider(SLIDER_MODE_VOLUME, this);
  volume_->setProperty("ctrlId", kVolumeSliderSeparator);
  volume_->setFixedSize(kVolumeSliderWidth, 22);
  volume_->SetToolbarBackground(&Background());
  PlaceAtSeparator(kVolumeSliderSeparator, volume_);
  // The separators between the groups are plain and zero wide.
  for (int id : {33133, 33138, 33141, 33143}) {
    if (const auto found = separators_.find(id); found != separators_.end()) found->second->setVisible(false);
  }
  // Runs before the notices are connected, so showing the initial volume cannot come back through
  // OnVolumeNotice and set it again.
  ShowMasterVolume();
  connect(position_, &CSkinSlider::notify, this, &CPlayerToolBar::OnPositionNotice);
  connect(volume_, &CSkinSlider::notify, this, &CPlayerToolBar::OnVolumeNotice);
  timer_.setInterval(kPlayerTimerMs);
  connect(&timer_, &QTimer::timeout, this, &CPlayerToolBar::OnTimer);
  timer_.start();
  // Sets the slider's state now instead of after the first 500 ms.
  OnTimer();
}

// A negative percentage means there is no volume to show: -1 puts the slider at 0 and disables it,
// while 40 shows 40 and enables it.
void CPlayerToolBar::ShowMasterVolume() {
  const int volume = GetMasterVolumePercent();
  volume_->setValue(std::max(0, volume));
  volume_->setEnabled(volume >= 0);
}

void CPlayerToolBar::OnTimer() {
  AudioPlayerPosition* player = GetAudioPlayerPosition();
  std::uint64_t played = 0;
  std::uint64_t total = 0;
  const bool playing = player != nullptr && player->GetPosition(played, total);
  position_->setEnabled(playing);
  // While the user holds the thumb its value is left alone, or each tick would pull it back to the
  // played position.
  if (position_->IsDragging()) return;
  position_->setValue(playing ? PlayedPercent(played, total) : 0);
}

void CPlayerToolBar::OnPositionNotice(int code, int position) {
  // Moves during a drag do not seek; other notices do.
  if (code == SLIDER_THUMB_TRACK) return;
  AudioPlayerPosition* player = GetAudioPlayerPosition();
  std::uint64_t played = 0;
  std::uint64_t total = 0;
  // The position is asked for again because playback may have ended since the last tick, and the
  // total is needed to turn the percentage into a sector.
  if (player == nullptr || !player->GetPosition(played, total)) return;
  player->ContinueAt(SeekSectorForPercent(total, position));
}

void CPlayerToolBar::OnVolumeNotice(int, int position) {
  // Unlike the position, the volume follows every notice, also during a drag.
  if (position >= 0 && position <= 100) (void)SetMasterVolumePercent(position);
}

void CPlayerToolBar::ReloadBackground() {
  CSkinToolBar::ReloadBackground();
  // The sliders hold a pointer to this bar's background, so they are refreshed after the base
  // class has reloaded it.
  position_->Refresh(1);
  volume_->Refresh(1);
}

CMixAudioFrame::CMixAudioFrame(QWidget* trackView, QWidget* parent)
    : QWidget(parent), playerBar_(new CPlayerToolBar(this)), trackView_(trackView) {
  setObjectName(QStringLiteral("CMixAudioFrame"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(playerBar_);
  // Adding the view to the layout makes this frame its parent and so its owner; the stretch of 1
  // gives it the height the player bar leaves.
  layout->addWidget(trackView_, 1);
}
