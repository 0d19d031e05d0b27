/*
 * Asks how the audio tracks of the open disc image are to be saved, then starts the job that saves
 * them. RipTracksWithDialog is the entry: it presets g_ripAllTracks from the selection, runs the
 * dialog and reads the answer back from that global and from the dialog. The dialog loads its
 * choices from the settings and stores the changed ones on OK. A file name template has a readable
 * form, shown in the edit field, and a form with codes, kept in the settings; BuildTrackFileName
 * converts between them. One output file is described to its job through the global
 * g_saveAudioDisc, several files through a CSelectedItemList.
 */
#include "devices/dialogs/rip_audio_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/audio/audio_encoder.h"
#include "devices/audio/audio_ripper.h"
#include "devices/audio/track_file_name.h"
#include "devices/dialogs/encoder_settings_dialog.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "operations/extraction_engine.h"
#include "operations/job_runner.h"
#include "operations/selected_items.h"
#include "platform/utf.h"

// Carries a value both ways: before the dialog opens, 1 means no tracks were selected; after OK it
// holds the user's choice between all and selected tracks.
int g_ripAllTracks = 0;

namespace {

// One row type for two tables: the formats are shown by `text` as it stands and stored by `data`,
// while the placeholders use `id` to look up a translation of `text`.
struct Choice {
  int id;
  const char16_t* text;
  int data;
};

constexpr Choice kFormats[] = {{0, u"MP3", audio::AUDIO_FORMAT_MP3},   {0, u"WAV", audio::AUDIO_FORMAT_WAV},
                               {0, u"WMA", audio::AUDIO_FORMAT_WMA},   {0, u"APE", audio::AUDIO_FORMAT_APE},
                               {0, u"FLAC", audio::AUDIO_FORMAT_FLAC}, {0, u"OGG", audio::AUDIO_FORMAT_OGG}};

constexpr Choice kPlaceholders[] = {{1910, u"<Track Number>", 0}, {1920, u"<Track Title>", 0},
                                    {1930, u"<Track Artist>", 0}, {1940, u"<Track Composer>", 0},
                                    {1950, u"<Album Title>", 0},  {1960, u"<Album Artist>", 0},
                                    {1970, u"<Album Composer>", 0}};

// Selects by the item's value, not its position; `fallback` is a position and applies when no item
// has the value.
void SelectByData(QComboBox* combo, int data, int fallback) {
  const int index = combo->findData(data);
  combo->setCurrentIndex(index >= 0 ? index : fallback);
}

}  // namespace

CRipAudioDlg::CRipAudioDlg(QWidget* parent) : CSkinDialog(kTemplateId, parent), history_(u"ExtractPath", 8) {
  setWindowTitle(LangText(0, u"Rip Audio CD"));
  auto* outer = new QVBoxLayout(this);
  auto* where = WithCtrlId(new QGroupBox(LangText(1071, u"Extract to:"), this), 1071);
  auto* whereRow = new QHBoxLayout(where);
  folderCombo_ = WithCtrlId(new QComboBox(where), IDC_RIP_FOLDER);
  folderCombo_->setEditable(true);
  folderCombo_->setMinimumWidth(360);
  auto* browse = WithCtrlId(new QPushButton(QStringLiteral("..."), where), IDC_RIP_BROWSE);
  // Push buttons in a QDialog are auto-default and could take the Enter key meant for OK; the
  // other helper buttons switch this off for the same reason.
  browse->setAutoDefault(false);
  whereRow->addWidget(folderCombo_, 1);
  whereRow->addWidget(browse);
  outer->addWidget(where);

  auto* which = new QHBoxLayout;
  selected_ = WithCtrlId(new QRadioButton(LangText(1020, u"Selected tracks"), this), IDC_RIP_SELECTED);
  all_ = WithCtrlId(new QRadioButton(LangText(1021, u"All tracks"), this), IDC_RIP_ALL);
  which->addWidget(selected_);
  which->addWidget(all_);
  outer->addLayout(which);

  auto* formatRow = new QHBoxLayout;
  formatRow->addWidget(new QLabel(LangText(0, u"Output File Format:"), this));
  format_ = WithCtrlId(new QComboBox(this), IDC_RIP_FORMAT);
  for (const Choice& c : kFormats) format_->addItem(ToQString(c.text), c.data);
  formatRow->addWidget(format_);
  config_ = WithCtrlId(new QPushButton(LangText(0, u"Config..."), this), IDC_RIP_CONFIG);
  config_->setAutoDefault(false);
  formatRow->addWidget(config_);
  outer->addLayout(formatRow);

  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(new QLabel(LangText(0, u"Output File Mode:"), this));
  mode_ = WithCtrlId(new QComboBox(this), IDC_RIP_MODE);
  mode_->addItem(LangText(2110, u"Multiple files"), 0);
  mode_->addItem(LangText(2120, u"Single file"), 1);
  modeRow->addWidget(mode_);
  outer->addLayout(modeRow);

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(LangText(0, u"Output File Name Format:"), this));
  template_ = WithCtrlId(new QLineEdit(this), IDC_RIP_TEMPLATE);
  template_->setMaxLength(200);
  nameRow->addWidget(template_, 1);
  auto* codes = WithCtrlId(new QPushButton(QStringLiteral("?"), this), IDC_RIP_PLACEHOLDERS);
  codes->setAutoDefault(false);
  nameRow->addWidget(codes);
  outer->addLayout(nameRow);
  auto* previewRow = new QHBoxLayout;
  previewRow->addWidget(new QLabel(LangText(0, u"Preview:"), this));
  preview_ = WithCtrlId(new QLabel(this), IDC_RIP_PREVIEW);
  previewRow->addWidget(preview_, 1);
  outer->addLayout(previewRow);
  AddOkCancelRow(this, outer);

  if (g_ripAllTracks == 1) {
    all_->setChecked(true);
    // With no tracks selected the other option would rip nothing, so it cannot be chosen.
    selected_->setEnabled(false);
  } else {
    selected_->setChecked(true);
  }
  SelectByData(format_, static_cast<int>(GetSettingInRange(u"AudioOutputFormat", 3, 1, 6)), 0);
  SelectByData(mode_, static_cast<int>(GetSettingInRange(u"AudioOutputMode", 0, 0, 1)), 0);
  // Added ahead of the history, so a stored output folder is at position 0 and becomes the
  // preselected one.
  if (const auto stored = RegGetString(u"AudioOutputFolder"); stored && !stored->empty()) {
    folderCombo_->addItem(ToQString(*stored));
  }
  history_.Load();
  for (const auto& item : history_.Items()) folderCombo_->addItem(ToQString(item));
  if (folderCombo_->count() > 0) folderCombo_->setCurrentIndex(0);
  template_->setText(ToQString(audio::BuildTrackFileName(audio::TRACK_NAME_TO_DISPLAY, GetAudioFileNameFormat(),
                                                         nullptr, 0, u"", 0)));
  // Connected only after the initial values are in place, so filling the widgets triggers no
  // updates; the single call at the end does the first one.
  connect(format_, &QComboBox::currentIndexChanged, this, &CRipAudioDlg::UpdatePreview);
  connect(template_, &QLineEdit::textChanged, this, &CRipAudioDlg::UpdatePreview);
  connect(browse, &QPushButton::clicked, this, &CRipAudioDlg::OnBrowse);
  connect(config_, &QPushButton::clicked, this, &CRipAudioDlg::OnConfig);
  connect(codes, &QPushButton::clicked, this, &CRipAudioDlg::OnPlaceholderMenu);
  UpdatePreview();
}

int CRipAudioDlg::ChosenFormat() const { return format_->currentData().toInt(); }
int CRipAudioDlg::ChosenMode() const { return mode_->currentData().toInt(); }
QString CRipAudioDlg::PreviewText() const { return preview_->text(); }

// Runs on each change of template or format. The edited text goes to codes first and then to a
// sample name, the same conversion accept() uses for storing, so the preview follows what will be
// saved.
void CRipAudioDlg::UpdatePreview() {
  std::u16string codes =
      audio::BuildTrackFileName(audio::TRACK_NAME_TO_CODES, template_->text().toStdU16String(), nullptr, 0, u"", 0);
  // An empty template falls back to the default here and in accept(); the two places must agree,
  // or the preview would show another name than the one used.
  if (codes.empty()) codes = audio::kDefaultTrackNameTemplate;
  preview_->setText(ToQString(audio::BuildTrackFileName(audio::TRACK_NAME_SAMPLE, codes, nullptr, 0, u"", ChosenFormat())));
  const int format = ChosenFormat();
  // The same three formats that RunEncoderSettingsDialog lets through; a format added there has to
  // be added here for its button to work.
  config_->setEnabled(format == audio::AUDIO_FORMAT_MP3 || format == audio::AUDIO_FORMAT_APE ||
                      format == audio::AUDIO_FORMAT_FLAC);
}

void CRipAudioDlg::OnBrowse() {
  std::u16string folder = folderCombo_->currentText().toStdU16String();
  // With nothing typed, browsing starts at the root.
  if (folder.empty()) folder = u"/";
  // Any result but 0 leaves the combo untouched.
  if (BrowseForFolder(this, GetLangString(1000, u"Select the folder to extract to:"), &folder) != 0) return;
  folderCombo_->insertItem(0, ToQString(folder));
  folderCombo_->setCurrentIndex(0);
}

void CRipAudioDlg::OnConfig() { RunEncoderSettingsDialog(ChosenFormat(), this); }

void CRipAudioDlg::OnPlaceholderMenu() {
  QMenu menu(this);
  for (const Choice& c : kPlaceholders) {
    const QString text = LangText(c.id, c.text);
    // Inserts at the cursor and replaces selected text. The lambda holds its own copy of the text,
    // since the loop variable is gone by the time an item is clicked.
    menu.addAction(text, this, [this, text] { template_->insert(text); });
  }
  // Blocks until the menu closes, so the menu can live on the stack.
  menu.exec(QCursor::pos());
}

// The folder is checked before anything is stored, so a refused OK changes neither the settings
// nor g_ripAllTracks.
void CRipAudioDlg::accept() {
  const QString folder = folderCombo_->currentText().trimmed();
  if (folder.isEmpty()) {
    AppMessageBox(GetLangString(990, u"The extract path can not be empty."), MB_ICONEXCLAMATION);
    folderCombo_->setFocus();
    return;
  }
  g_ripAllTracks = all_->isChecked() ? 1 : 0;
  // Compared with the value as the constructor read it, range and default included, so an
  // unchanged choice causes no write.
  if (static_cast<int>(GetSettingInRange(u"AudioOutputFormat", 3, 1, 6)) != ChosenFormat()) {
    (void)SetSetting(u"AudioOutputFormat", static_cast<uint32_t>(ChosenFormat()));
  }
  if (static_cast<int>(GetSettingInRange(u"AudioOutputMode", 0, 0, 1)) != ChosenMode()) {
    (void)SetSetting(u"AudioOutputMode", static_cast<uint32_t>(ChosenMode()));
  }
  std::u16string codes =
      audio::BuildTrackFileName(audio::TRACK_NAME_TO_CODES, template_->text().toStdU16String(), nullptr, 0, u"", 0);
  if (codes.empty()) codes = audio::kDefaultTrackNameTemplate;
  if (codes != GetAudioFileNameFormat()) (void)SetAudioFileNameFormat(codes);
  // Reset on each accepted dialog, so a value left by an earlier job does not carry over into this
  // one.
  g_overwriteSilently = 0;
  folder_ = folder.toStdU16String();
  history_.AddItem(folder_);
  CSkinDialog::accept();
}

// The selected tracks are 0-based indexes into the disc layout, and an empty list means all
// tracks. Returns 0 when no job was started (no disc, cancelled, no codec, no audio track) and 1
// once one was run; the 1 says nothing about the job's own outcome.
int RipTracksWithDialog(QWidget* parent, const std::vector<int>& selectedTracks) {
  ImageDocument* document = g_currentDocument;
  if (document == nullptr || document->discLayout == nullptr) return 0;
  // Must come before the dialog is constructed, because the constructor reads it to set the radio
  // buttons.
  g_ripAllTracks = selectedTracks.empty() ? 1 : 0;
  CRipAudioDlg dialog(parent);
  if (RunModalDialog(&dialog) != QDialog::Accepted) return 0;
  const int format = dialog.ChosenFormat();
  // The codec library first: without it nothing is asked or written.
  if (!audio::LoadAudioFormatLibrary(format)) return 0;
  const DiscLayout* layout = document->discLayout;
  std::vector<int> tracks;
  for (int t = 0; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
    // The global now holds the user's answer, so "All tracks" wins even when a selection was
    // passed in.
    const bool chosen = g_ripAllTracks == 1 || std::find(selectedTracks.begin(), selectedTracks.end(), t) != selectedTracks.end();
    // Data tracks are dropped without a message. On a disc with data in track 0 and audio in 1 and
    // 2, "All tracks" gives 1 and 2.
    if (chosen && layout->trackMode[static_cast<size_t>(t)] == TRACK_MODE_AUDIO) tracks.push_back(t);
  }
  if (tracks.empty()) return 0;
  std::error_code ignored;
  // The overload with an error code does not throw on failure, and a folder that already exists is
  // no error.
  std::filesystem::create_directories(platform::U8(dialog.ChosenFolder()), ignored);
  if (dialog.ChosenMode() == 1) {
    std::u16string title = layout->cdText[0] != nullptr ? layout->cdText[0]->text[0] : std::u16string();
    title = audio::SanitizeFileNameText(title);
    // Tested after the clean-up, which may leave nothing of a title. For the folder "/music" the
    // file is then "/music/Audio CD" plus the format's extension.
    if (title.empty()) title = u"Audio CD";
    audio::g_saveAudioDisc.path = dialog.ChosenFolder() + u"/" + title + std::u16string(audio::AudioFormatExtension(format));
    audio::g_saveAudioDisc.format = format;
    // The global keeps the marks of an earlier rip, so they are cleared before the tracks of this
    // one are set to 1.
    audio::g_saveAudioDisc.tracks.fill(0);
    for (int t : tracks) audio::g_saveAudioDisc.tracks[static_cast<size_t>(t)] = 1;
    // The job receives only the document as its argument, so path, format and track marks must be
    // complete in g_saveAudioDisc by now.
    RunOperationJob(&audio::SaveAudioDiscJob, document, JOB_MODE_EXTRACT,
                    GetLangString(1490, u"Save to: ") + audio::g_saveAudioDisc.path);
    return 1;
  }
  CSelectedItemList list;
  list.m_destination = dialog.ChosenFolder();
  // Each track becomes an item of its own, in disc order, and ExtractItems() then handles the
  // whole list with the destination set above.
  for (int t : tracks) list.AddAudioTrack(t, 1);
  list.ExtractItems();
  return 1;
}
