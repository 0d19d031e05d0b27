// The skinned bars and the small controls offscreen: every skin behind the main window's
// toolbars (probed against the bundle's pictures, screenshots in the build folder), the
// additive face of a checked button, the kept skin choice, the player bar's slider and timer,
// the slider's notices, the blinking label, the progress bar's text and the flat splitter; the
// menus, the menu bar and the captions on a dark desktop palette, and the picture behind the
// menu bar.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/audio_mixer.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/label_static.h"
#include "platform/utf.h"
#include "support/tools.h"
#include "operations/dialogs/skin_progress_bar.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/controls/pane_splitter.h"
#include "ui/controls/skin_slider.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_bar.h"
#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"
#include "ui/views/entry_texts.h"
#include "core/directory_tree.h"

namespace {

namespace fs = std::filesystem;

class SkinnedBars : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    frame = std::make_unique<CMainFrame>();
    frame->resize(1000, 640);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    Settle();
  }
  void TearDown() override {
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
  }
  static void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  std::unique_ptr<CMainFrame> frame;
};

// A pixel of the bar as its background would have it: the skin picture tiled across, its rows
// taken from the bar's offset on, the last row repeated below.
QRgb ExpectedBackground(const CSkinToolBar& bar, int x, int y) {
  const QImage& picture = SkinPicture();
  return picture.pixel(x % picture.width(), bar.Background().SourceRow(y)) | 0xFF000000u;
}

TEST_F(SkinnedBars, EverySkinIsPaintedBehindTheBarsAndNoButtonIsEmpty) {
  const fs::path folder = dialogtest::BuildFolder() / "screenshots";
  fs::create_directories(folder);
  for (int skin = 0; skin < kSkinRowCount; ++skin) {
    SCOPED_TRACE(skin);
    frame->ApplySkin(skin);
    Settle();
    CMainToolBar* bar = frame->MainToolBar();
    const QImage shot = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Between the buttons and under the last one the background shows.
    const QPoint probes[] = {{bar->width() - 3, 2}, {bar->width() - 40, bar->height() - 2}};
    for (const QPoint p : probes) {
      const QRgb expected = skin == kNoSkinIndex ? ButtonFaceColour().rgb() : ExpectedBackground(*bar, p.x(), p.y());
      EXPECT_EQ(shot.pixel(p), expected) << p.x() << "," << p.y();
    }
    // Each main button shows its picture: at the picture's centre the button differs from the
    // bare background.
    for (const ToolBarEntry& entry : ToolBarButtonSet(TOOLBAR_SET_MAIN)) {
      CSkinToolButton* button = bar->Button(entry.commandId);
      if (button == nullptr) continue;
      const QImage face = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
      int differing = 0;
      for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
          const QPoint inBar = button->mapTo(bar, QPoint(x, y));
          const QRgb background =
              skin == kNoSkinIndex ? ButtonFaceColour().rgb() : ExpectedBackground(*bar, inBar.x(), inBar.y());
          differing += face.pixel(x, y) != background;
        }
      }
      EXPECT_GT(differing, 150) << "button " << entry.commandId;
    }
    const std::u16string name = SkinTableRow(skin).name;
    const QString file = QStringLiteral("main_window_skin_%1.png").arg(name.empty() ? QStringLiteral("none") : QString::fromStdU16String(name));
    EXPECT_TRUE(frame->grab().save(QString::fromStdString((folder / file.toStdString()).string())));
  }
}

// The spread of lightness inside a rectangle of a picture: text that reads on its background
// makes it large; text in the background's own shade (white on near-white, black on dark grey)
// leaves it small.
int LightnessSpread(const QImage& image, const QRect& rect) {
  int lowest = 255;
  int highest = 0;
  const QRect inside = rect.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const int lightness = QColor(image.pixel(x, y)).lightness();
      lowest = std::min(lowest, lightness);
      highest = std::max(highest, lightness);
    }
  }
  return highest - lowest;
}

QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(53, 53, 53));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(35, 35, 35));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(53, 53, 53));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
  return dark;
}

// On a dark desktop palette, with the skin picture and without one: the menu bar's captions, the
// main toolbar's captions and the items of an open menu stand out from what lies behind them.
// Pictures of the window with its File menu open go to the build folder.
TEST_F(SkinnedBars, MenusBarsAndCaptionsReadOnADarkPalette) {
  const QPalette saved = QApplication::palette();
  // The window as it starts on a dark desktop.
  frame.reset();
  QApplication::setPalette(DarkPalette());
  frame = std::make_unique<CMainFrame>();
  frame->resize(1000, 640);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  const fs::path folder = dialogtest::BuildFolder() / "screenshots";
  fs::create_directories(folder);
  for (const int skin : {kDefaultSkinIndex, kNoSkinIndex}) {
    SCOPED_TRACE(skin);
    frame->ApplySkin(skin);
    Settle();
    CMenuBar* bar = frame->MenuBarControl();
    const QImage barShot = bar->grab().toImage();
    const QList<QAction*> buttons = bar->actions();
    ASSERT_FALSE(buttons.isEmpty());
    for (QAction* button : buttons) EXPECT_GT(LightnessSpread(barShot, bar->actionGeometry(button)), 120) << button->text().toStdString();
    CMainToolBar* toolbar = frame->MainToolBar();
    const QImage toolbarShot = toolbar->grab().toImage();
    for (const ToolBarEntry& entry : ToolBarButtonSet(TOOLBAR_SET_MAIN)) {
      CSkinToolButton* button = toolbar->Button(entry.commandId);
      if (button == nullptr || !button->isEnabled()) continue;
      // The caption's strip under the picture, on the bar's own background.
      const QRect face = button->geometry();
      EXPECT_GT(LightnessSpread(toolbarShot, QRect(face.left(), face.bottom() - 17, face.width(), 16)), 120) << entry.commandId;
    }
    QMenu* file = buttons.first()->menu();
    ASSERT_NE(file, nullptr);
    file->popup(bar->mapToGlobal(bar->actionGeometry(buttons.first()).bottomLeft()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    Settle();
    const QImage menuShot = file->grab().toImage();
    int items = 0;
    for (QAction* item : file->actions()) {
      if (item->isSeparator() || item->text().isEmpty()) continue;
      ++items;
      // Enabled and disabled captions both stand out from the menu's background (the part right
      // of the icon column).
      const QRect caption = file->actionGeometry(item).adjusted(28, 0, 0, 0);
      EXPECT_GT(LightnessSpread(menuShot, caption), item->isEnabled() ? 150 : 90) << item->text().toStdString();
    }
    EXPECT_GT(items, 3);
    QImage window = frame->grab().toImage();
    QPainter painter(&window);
    painter.drawImage(file->mapToGlobal(QPoint()) - frame->mapToGlobal(QPoint()), menuShot);
    painter.end();
    EXPECT_TRUE(window.save(QString::fromStdString((folder / (skin == kNoSkinIndex ? "dark_palette_menu_no_skin.png"
                                                                                   : "dark_palette_menu.png")).string())));
    file->hide();
  }
  QApplication::setPalette(saved);
}

// The menu bar shows the first rows of the skin picture behind its buttons, and the main toolbar
// takes the picture up where the bar leaves it: no seam between the two.
TEST_F(SkinnedBars, MenuBarShowsThePictureTheToolbarRunsOnFrom) {
  frame->ApplySkin(1);
  frame->ApplyBarLayout();
  Settle();
  CMenuBar* bar = frame->MenuBarControl();
  const QImage shot = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage& picture = SkinPicture();
  ASSERT_FALSE(picture.isNull());
  const int x = bar->width() - 3;
  for (int y = 0; y < bar->height(); ++y) {
    EXPECT_EQ(shot.pixel(x, y), picture.pixel(x % picture.width(), std::min(y, picture.height() - 1)) | 0xFF000000u) << y;
  }
  CMainToolBar* main = frame->MainToolBar();
  EXPECT_EQ(main->Background().VerticalOffset(), main->mapTo(frame.get(), QPoint()).y() - bar->mapTo(frame.get(), QPoint()).y());
  EXPECT_EQ(main->mapTo(frame.get(), QPoint()).y(), bar->mapTo(frame.get(), QPoint()).y() + bar->height());
}

TEST_F(SkinnedBars, NavigationBarRunsOnInThePictureBelowTheMainBar) {
  frame->ApplySkin(0);
  frame->ApplyBarLayout();
  Settle();
  CMainToolBar* main = frame->MainToolBar();
  CEditToolBar* navigation = frame->NavigationBar();
  ASSERT_TRUE(navigation->isVisible());
  EXPECT_EQ(navigation->Background().VerticalOffset() - main->Background().VerticalOffset(),
            navigation->mapTo(frame.get(), QPoint()).y() - main->mapTo(frame.get(), QPoint()).y());
  const QImage shot = navigation->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint p(navigation->width() - 2, navigation->height() / 2);
  EXPECT_EQ(shot.pixel(p), ExpectedBackground(*navigation, p.x(), p.y()));
  EXPECT_EQ(navigation->EditBox()->property("ctrlId").toInt(), 32812);
  EXPECT_EQ(navigation->EditBox()->width(), 346);
}

TEST_F(SkinnedBars, CheckedButtonGetsTheAdditiveFace) {
  frame->ApplySkin(3);
  Settle();
  CEditToolBar* navigation = frame->NavigationBar();
  CSkinToolButton* folders = navigation->Button(32813);
  ASSERT_NE(folders, nullptr);
  ASSERT_TRUE(folders->isChecked()) << "the folder pane shows";
  const QImage shot = navigation->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // A point of the face left of the picture (which starts 5 pixels in).
  const QPoint inButton(2, folders->height() / 2);
  const QPoint inBar = folders->mapTo(navigation, inButton);
  const QRgb background = ExpectedBackground(*navigation, inBar.x(), inBar.y());
  const QImage face = UiImageById(UI_IMAGE_FACE_HOT);
  const QRgb s = face.pixel(NineSliceSource(inButton.x(), folders->width(), 60, 7, 6),
                            NineSliceSource(inButton.y(), folders->height(), 50, 5, 4));
  const int a = qAlpha(s);
  ASSERT_GT(a, 0);
  const QRgb expected = qRgb(std::min(255, qRed(background) + qRed(s) * a / 255),
                             std::min(255, qGreen(background) + qGreen(s) * a / 255),
                             std::min(255, qBlue(background) + qBlue(s) * a / 255));
  EXPECT_EQ(shot.pixel(inBar), expected);
  // A click on the button runs the command: the pane goes, the button is unchecked and the
  // same point is the bare background.
  QTest::mouseClick(folders, Qt::LeftButton, {}, QPoint(folders->width() / 2, folders->height() / 2));
  Settle();
  ASSERT_FALSE(folders->isChecked());
  EXPECT_EQ(navigation->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(inBar), background);
}

// New runs its command from the main part and drops its menu down from the separate part; the
// skin commands of the menu change the bars' picture.
TEST_F(SkinnedBars, NewButtonDropsItsMenuAndSkinCommandsRepaint) {
  CSkinToolButton* newButton = frame->MainToolBar()->Button(32836);
  ASSERT_NE(newButton, nullptr);
  ASSERT_TRUE(newButton->isEnabled());
  QStringList items;
  dialogtest::WithPopup(
      [&] { QTest::mouseClick(newButton, Qt::LeftButton, {}, QPoint(newButton->width() - 5, newButton->height() / 2)); },
      [&](QMenu* popup) {
        for (QAction* action : popup->actions()) items << action->text();
        QTest::keyClick(popup, Qt::Key_Escape);
      });
  EXPECT_FALSE(items.isEmpty()) << "the drop-down part opened the new-document menu";
  ASSERT_TRUE(frame->RunCommand(32967));
  EXPECT_EQ(g_skinIndex, 0);
  ASSERT_TRUE(frame->RunCommand(32970));
  EXPECT_EQ(g_skinIndex, 3);
  EXPECT_EQ(GetStatusFlags() & 0xFF, 3u);
  Settle();
  CMainToolBar* bar = frame->MainToolBar();
  const QPoint p(bar->width() - 3, 2);
  EXPECT_EQ(bar->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(p), ExpectedBackground(*bar, p.x(), p.y()));
}

TEST_F(SkinnedBars, DisabledButtonShowsTheGreyPicture) {
  // Save is disabled while the new document has no changes.
  CSkinToolButton* save = frame->MainToolBar()->Button(32849);
  ASSERT_NE(save, nullptr);
  ASSERT_FALSE(save->isEnabled());
  frame->ApplySkin(kNoSkinIndex);
  Settle();
  const QImage shot = save->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage grey = UiRowImage(save->Row(), true);
  int x = std::max(5, (save->width() - 23) / 2 - 1);
  int greyish = 0;
  int opaque = 0;
  for (int y = 0; y < grey.height(); ++y) {
    for (int gx = 0; gx < grey.width(); ++gx) {
      if (qAlpha(grey.pixel(gx, y)) != 255) continue;
      ++opaque;
      const QRgb p = shot.pixel(x + gx, std::max(0, y + (save->height() - QFontMetrics(ToolbarLabelFont()).height() - 24) / 2 - 1));
      greyish += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
    }
  }
  EXPECT_GT(opaque, 50);
  EXPECT_GT(greyish, opaque * 3 / 4) << "the disabled picture is drawn in grey";
}

TEST_F(SkinnedBars, TheUsersSkinIsKeptAcrossDocumentCommands) {
  frame->ApplySkin(2);
  EXPECT_EQ(GetStatusFlags() & 0xFF, 2u);
  frame->CloseDocument();
  frame->NewArchiveDocument(u"other", 1);
  frame->UpdateBarsForView(1);
  frame->ApplyBarLayout();
  EXPECT_EQ(g_skinIndex, 2);
  EXPECT_EQ(GetStatusFlags() & 0xFF, 2u);
  // A new frame starts with the stored skin.
  frame.reset();
  g_skinIndex = kDefaultSkinIndex;
  frame = std::make_unique<CMainFrame>();
  EXPECT_EQ(g_skinIndex, 2);
}

// An audio CD image (two sox tones in one BIN with a hand-written CUE) shows the track pane
// under the player bar, which takes up the skin where the navigation bar leaves it.
TEST_F(SkinnedBars, AnAudioImageShowsThePlayerBarOverItsTracks) {
  testsupport::TempDir dir;
  const fs::path bin = dir.path() / "tones.bin";
  const fs::path cue = dir.path() / "tones.cue";
  const auto made = testsupport::RunTool({"sox", "-n", "-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-r", "44100",
                                          bin.string(), "synth", "4", "sine", "440"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  testsupport::WriteFileBytes(cue, "FILE \"tones.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
  frame->ApplySkin(1);
  frame->CloseDocument();
  ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(cue.string())), 1);
  frame->UpdateBarsForView(1);
  Settle();
  // An image of audio tracks only is shown like an audio CD project: tracks alone, no
  // navigation bar.
  EXPECT_EQ(g_viewKind, VIEW_KIND_AUDIO_PROJECT);
  CMixAudioFrame* tracks = frame->TrackPaneFrame();
  ASSERT_NE(tracks, nullptr);
  EXPECT_TRUE(tracks->isVisible());
  CPlayerToolBar* player = tracks->PlayerBar();
  EXPECT_TRUE(player->isVisible());
  EXPECT_FALSE(frame->NavigationBar()->isVisible());
  EXPECT_EQ(player->Background().VerticalOffset(), frame->NavigationBar()->Background().VerticalOffset());
  EXPECT_EQ(player->Background().VerticalOffset(), frame->MainToolBar()->Background().VerticalOffset() + frame->MainToolBar()->height());
  EXPECT_TRUE(static_cast<CPaneSplitterWnd*>(frame->OuterSplitter())->IsCollapsed()) << "the track pane alone";
  const QImage shot = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint p(player->width() - 2, player->height() - 2);
  EXPECT_EQ(shot.pixel(p), ExpectedBackground(*player, p.x(), p.y()));
  const fs::path folder = dialogtest::BuildFolder() / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(frame->grab().save(QString::fromStdString((folder / "main_window_audio_image.png").string())));
}

class FakePlayer : public AudioPlayerPosition {
 public:
  bool GetPosition(std::uint64_t& p, std::uint64_t& t) override {
    p = played;
    t = total;
    return playing;
  }
  void ContinueAt(std::uint64_t sector) override { seeks.push_back(sector); }
  bool playing = true;
  std::uint64_t played = 0;
  std::uint64_t total = 0;
  std::vector<std::uint64_t> seeks;
};

class FakeMixer : public AudioMixer {
 public:
  int GetMasterVolumePercent() override { return volume; }
  bool SetMasterVolumePercent(int percent) override {
    volume = percent;
    return true;
  }
  int volume = 64;
};

TEST(PlayerPosition, PercentOfPlayedAndSeekSector) {
  struct Case {
    std::uint64_t played, total;
    int percent;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{500, 0, 0}, Case{1, 3, 33}, Case{299, 300, 99}, Case{300, 300, 100},
                        Case{3'000'000'000ull, 6'000'000'000ull, 50}, Case{9, 4, 100}}) {
    EXPECT_EQ(PlayedPercent(c.played, c.total), c.percent) << c.played << "/" << c.total;
  }
  EXPECT_EQ(SeekSectorForPercent(1000, 50), 501u);
  EXPECT_EQ(SeekSectorForPercent(1000, 100), 1000u) << "not beyond the total";
  EXPECT_EQ(SeekSectorForPercent(0, 30), 0u);
}

TEST(PlayerBar, FollowsThePlayerAndTheMixer) {
  dialogtest::EnsureApplication();
  FakeMixer mixer;
  FakePlayer player;
  {
    CPlayerToolBar withoutMixer(nullptr);
    EXPECT_FALSE(withoutMixer.VolumeSlider()->isEnabled()) << "no mixer: the volume cannot be set";
    EXPECT_FALSE(withoutMixer.PositionSlider()->isEnabled()) << "nothing plays";
    EXPECT_EQ(withoutMixer.Timer().interval(), 500);
  }
  SetAudioMixer(&mixer);
  SetAudioPlayerPosition(&player);
  CPlayerToolBar bar(nullptr);
  bar.resize(600, 30);
  bar.show();
  EXPECT_TRUE(bar.VolumeSlider()->isEnabled());
  EXPECT_EQ(bar.VolumeSlider()->value(), 64);
  player.played = 30;
  player.total = 0;  // a player that has not learnt its length yet
  bar.OnTimer();
  EXPECT_EQ(bar.PositionSlider()->value(), 0);
  player.total = 120;
  bar.OnTimer();
  EXPECT_EQ(bar.PositionSlider()->value(), 25);
  EXPECT_TRUE(bar.PositionSlider()->isEnabled());
  // Held by the user, the slider keeps its place; released, it seeks.
  CSkinSlider* slider = bar.PositionSlider();
  const QRect channel = slider->ChannelRect();
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(channel.left() + channel.width() * 3 / 4, slider->height() / 2));
  const int held = slider->value();
  bar.OnTimer();
  EXPECT_EQ(slider->value(), held);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(channel.left() + channel.width() * 3 / 4, slider->height() / 2));
  ASSERT_FALSE(player.seeks.empty());
  EXPECT_EQ(player.seeks.back(), SeekSectorForPercent(120, held));
  // The volume slider sets the mixer.
  CSkinSlider* volume = bar.VolumeSlider();
  const QRect volumeChannel = volume->ChannelRect();
  QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(volumeChannel.left(), volume->height() / 2));
  EXPECT_EQ(mixer.volume, 0);
  SetAudioMixer(nullptr);
  SetAudioPlayerPosition(nullptr);
}

TEST(SkinSlider, NoticesFollowTheThumb) {
  dialogtest::EnsureApplication();
  CSkinSlider slider(SLIDER_MODE_POSITION);
  slider.resize(212, 22);
  slider.show();
  std::vector<std::pair<int, int>> notices;
  QObject::connect(&slider, &CSkinSlider::notify, [&](int code, int position) { notices.emplace_back(code, position); });
  const QRect channel = slider.ChannelRect();
  auto at = [&](int percent) { return QPoint(channel.left() + channel.width() * percent / 100, 11); };
  auto position = [&](int percent) {
    return static_cast<int>(std::trunc(static_cast<double>(at(percent).x() - channel.left()) / channel.width() * 100 + 0.5));
  };
  struct Step {
    const char* what;
    int press, move, release;  // percent along the channel; move -1: none
    std::vector<int> codes;
  };
  const Step steps[] = {
      {"click moves the thumb: tracking, then position", 40, -1, 40, {5, 4}},
      {"click where the thumb is: nothing", 40, -1, 40, {}},
      {"drag and release elsewhere: tracking, end, position", 40, 70, 90, {5, 8, 4}},
      {"press moves, release back where the press was", 10, -1, 10, {5, 4}},
      {"press on the thumb, release elsewhere", 10, -1, 60, {8, 4}},
  };
  for (const Step& step : steps) {
    notices.clear();
    QTest::mousePress(&slider, Qt::LeftButton, {}, at(step.press));
    if (step.move >= 0) QTest::mouseMove(&slider, at(step.move));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(step.release));
    std::vector<int> codes;
    for (const auto& [code, pos] : notices) codes.push_back(code);
    EXPECT_EQ(codes, step.codes) << step.what;
    if (!notices.empty()) {
      EXPECT_EQ(notices.back().second, position(step.release)) << step.what;
    }
  }
  // Beyond the ends the position is held to the range.
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(-50, 11));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(-50, 11));
  EXPECT_EQ(slider.value(), 0);
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(400, 11));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(400, 11));
  EXPECT_EQ(slider.value(), 100);
}

int CountColour(const QImage& image, const QRect& area, QColor colour) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y) == colour;
  }
  return count;
}

TEST(LabelStatic, BlinksBetweenItsTwoColoursAndStops) {
  dialogtest::EnsureApplication();
  QWidget owner;
  auto* label = new CLabelStatic(1000, &owner);
  label->resize(200, 40);
  label->setText(QStringLiteral("Blinking text"));
  label->textColor = QColor(0, 0, 0);
  label->blinkColor = QColor(255, 0, 0);
  const QColor white(255, 255, 255);
  auto shot = [&] {
    QImage image(label->size(), QImage::Format_RGB32);
    image.fill(white);
    label->render(&image);
    return image;
  };
  QImage first = shot();
  EXPECT_GT(CountColour(first, first.rect(), QColor(0, 0, 0)), 20);
  EXPECT_FALSE(label->BlinkTimer().isActive()) << "not asked to blink";
  label->blinkEnabled = true;
  first = shot();
  EXPECT_TRUE(label->BlinkTimer().isActive());
  EXPECT_EQ(label->BlinkTimer().interval(), 700);
  label->OnBlinkTimer();
  EXPECT_EQ(label->BlinkPhase(), 1);
  const QImage second = shot();
  EXPECT_GT(CountColour(second, second.rect(), QColor(255, 0, 0)), 20);
  EXPECT_EQ(CountColour(second, second.rect(), QColor(0, 0, 0)), 0);
  label->OnBlinkTimer();
  EXPECT_EQ(label->BlinkPhase(), 0);
  // The widened text bounds answer the link's hit test in the owner's coordinates.
  label->move(30, 10);
  (void)shot();
  const QRect bounds = label->TextBounds();
  EXPECT_TRUE(HitTestChildRect(*label, owner, 30 + bounds.left() + 1, 10 + bounds.top() + 1));
  EXPECT_FALSE(HitTestChildRect(*label, owner, 30 + bounds.right() + 3, 10 + bounds.top() + 1));
  label->blinkEnabled = false;
  (void)shot();
  EXPECT_FALSE(label->BlinkTimer().isActive());
}

TEST(SkinProgressBar, ShowsThePercentageInTwoColours) {
  dialogtest::EnsureApplication();
  CSkinProgressBar bar;
  bar.resize(200, 20);
  bar.barColor = QColor(0, 0, 200);
  bar.backColor = QColor(255, 255, 255);
  bar.textOnBarColor = QColor(255, 255, 0);
  bar.textOnBackColor = QColor(200, 0, 0);
  bar.show();
  bar.SetPos(37);
  EXPECT_EQ(bar.DisplayText(), QStringLiteral("37%"));
  bar.prefix = QStringLiteral("Writing ");
  EXPECT_EQ(bar.DisplayText(), QStringLiteral("Writing 37%"));
  bar.prefix.clear();
  QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(image.pixelColor(2, 2), bar.barColor);
  EXPECT_EQ(image.pixelColor(bar.FilledWidth(200) - 1, 2), bar.barColor);
  EXPECT_EQ(image.pixelColor(bar.FilledWidth(200) + 1, 2), bar.backColor);
  EXPECT_EQ(bar.FilledWidth(200), 74);
  // At 37 the centred text lies over the empty part; at 80 over the bar.
  const QRect middle(70, 0, 60, 20);
  EXPECT_GT(CountColour(image, middle, bar.textOnBackColor), 2);
  bar.SetPos(80);
  image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(CountColour(image, middle, bar.textOnBarColor), 2);
  EXPECT_EQ(CountColour(image, middle, bar.textOnBackColor), 0);
  // The same filled width does not repaint; an empty range draws nothing and divides nothing.
  const int painted = bar.RepaintCount();
  bar.SetPos(80);
  EXPECT_EQ(bar.RepaintCount(), painted);
  bar.lower = 100;
  EXPECT_EQ(bar.FilledWidth(200), 0);
}

// The bar's own colours come from the palette: on a light one the highlight's blue over white
// with the percentage in blue, then white; on a dark one both texts are light.
TEST(SkinProgressBar, ItsPercentageReadsOnLightAndDarkPalettes) {
  dialogtest::EnsureApplication();
  const QPalette saved = QApplication::palette();
  QPalette light = saved;
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::Text, Qt::black);
  light.setColor(QPalette::Highlight, QColor(48, 140, 198));
  light.setColor(QPalette::HighlightedText, Qt::white);
  QPalette dark = saved;
  dark.setColor(QPalette::Base, QColor(61, 61, 61));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Highlight, QColor(18, 96, 138));
  dark.setColor(QPalette::HighlightedText, QColor(249, 249, 249));
  struct Case {
    const char* label;
    QPalette palette;
    QColor textOnBack;
  };
  for (const Case& c : {Case{"light", light, QColor(48, 140, 198)}, Case{"dark", dark, Qt::white}}) {
    SCOPED_TRACE(c.label);
    QApplication::setPalette(c.palette);
    CSkinProgressBar bar;
    EXPECT_EQ(bar.barColor, c.palette.color(QPalette::Highlight));
    EXPECT_EQ(bar.backColor, c.palette.color(QPalette::Base));
    EXPECT_EQ(bar.textOnBackColor, c.textOnBack);
    EXPECT_EQ(bar.textOnBarColor, c.palette.color(QPalette::HighlightedText));
  }
  QApplication::setPalette(saved);
}

TEST(ShellTypeNames, AnUnknownTypeIsNamedByItsExtension) {
  dialogtest::EnsureApplication();
  EXPECT_EQ(UnknownTypeName(QStringLiteral("data.xyz")), QStringLiteral("XYZ File"));
  EXPECT_EQ(UnknownTypeName(QStringLiteral("archive.tar.qqq")), QStringLiteral("QQQ File"));
  EXPECT_EQ(UnknownTypeName(QStringLiteral("README")), QStringLiteral("File"));
  TreeEntry entry;
  entry.name = u"sample.xyzq";
  EXPECT_EQ(EntryTypeText(&entry), QStringLiteral("XYZQ File"));
  entry.name = u"notes.txt";
  entry.typeName.clear();
  EXPECT_NE(EntryTypeText(&entry), QStringLiteral("TXT File")) << "a known type keeps the desktop's name";
}

TEST(PaneSplitter, CollapsingGivesTheBarBack) {
  dialogtest::EnsureApplication();
  CPaneSplitterWnd splitter(Qt::Vertical);
  EXPECT_EQ(splitter.handleWidth(), 3);
  splitter.SetCollapsed(true);
  EXPECT_EQ(splitter.handleWidth(), 0);
  splitter.SetCollapsed(true);
  splitter.SetCollapsed(false);
  EXPECT_EQ(splitter.handleWidth(), 3);
}

}  // namespace
