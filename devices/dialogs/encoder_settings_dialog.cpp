/*
 * Builds one settings dialog for three audio encoders from a per-format description and writes
 * back only the values that changed. LevelSettingFor describes a format's first combo; the
 * constructor fills the widgets from the stored settings through it, and accept() asks for the
 * same description again to know which setting to write. The MP3 controls are created for that
 * format alone, so the null pointers left in the mode combo and the flag slots tell accept() what
 * to skip. RunEncoderSettingsDialog is the entry that turns away formats without settings.
 */
#include "devices/dialogs/encoder_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include "core/language.h"
#include "core/settings.h"
#include "devices/audio/audio_encoder.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

struct Choice {
  QString text;
  uint32_t value;
};

// The value list of the format's first combo, the setting it fills, its default and the index
// shown when the stored value is none of the list's.
struct LevelSetting {
  int templateId;
  int ctrlId;
  const char16_t* name;
  std::u16string_view setting;
  uint32_t fallback;
  // An index into items, not a value, and separate from fallback. For FLAC the fallback 5 selects
  // level 5, but a stored 9 matches no item and shows index 0, which is level 0.
  int fallbackIndex;
  std::vector<Choice> items;
};

// Any format other than APE and FLAC lands in the MP3 description, so callers have to filter
// formats first. The translated texts are built anew on each call.
LevelSetting LevelSettingFor(int format) {
  switch (format) {
    case audio::AUDIO_FORMAT_APE:
      return {347, IDC_APE_LEVEL, u"APE", u"ApeCompressionLevel", 3, 0,
              {{LangText(2190, u"Fast"), 1}, {LangText(2200, u"Normal"), 2}, {LangText(2210, u"High"), 3},
               {LangText(2220, u"Extra High"), 4}, {LangText(2230, u"Insane"), 5}}};
    case audio::AUDIO_FORMAT_FLAC: {
      LevelSetting s{348, IDC_FLAC_LEVEL, u"FLAC", u"FlacCompressionLevel", 5, 0, {}};
      for (uint32_t level = 0; level <= 8; ++level) {
        QString text = QString::number(level);
        if (level == 0) text = LangText(2160, u"0 (fastest, least compression)");
        if (level == 5) text = LangText(2170, u"5 (default)");
        if (level == 8) text = LangText(2180, u"8 (slowest, most compression)");
        s.items.push_back({text, level});
      }
      return s;
    }
    default: {
      // The fallback value 0 is deliberately no item of this list: it finds nothing, so index 9 is
      // shown, "CBR 128Kbps". Inserting or reordering entries before that one moves this default.
      LevelSetting s{349, IDC_LAME_FORMAT, u"MP3", u"LameEncodeFormat", 0, 9, {}};
      const std::pair<const char*, uint32_t> formats[] = {
          {"Preset:insane", 0x10000140},      {"Preset:extreme", 0x10000100}, {"Preset:fast extreme", 0x10010100},
          {"Preset:standard", 0x100000C0},    {"Preset:fast standard", 0x100100C0}, {"Preset:medium", 0x100000A0},
          {"Preset:fast medium", 0x100100A0}, {"Preset:r3mix", 0x100200A0},   {"Preset:voice", 0x10000070},
          {"CBR 128Kbps", 0x20000080},        {"CBR 160Kbps", 0x200000A0},    {"CBR 192Kbps", 0x200000C0},
          {"CBR 224Kbps", 0x200000E0},        {"CBR 256Kbps", 0x20000100},    {"CBR 320Kbps", 0x20000140},
          {"ABR 128Kbps", 0x30000080},        {"ABR 160Kbps", 0x300000A0},    {"ABR 192Kbps", 0x300000C0},
          {"ABR 224Kbps", 0x300000E0},        {"ABR 256Kbps", 0x30000100},    {"ABR 320Kbps", 0x30000140}};
      for (const auto& [text, value] : formats) s.items.push_back({QString::fromLatin1(text), value});
      return s;
    }
  }
}

// The item whose data is `value`, else the fallback index when it lies inside the list.
void SelectComboItemByData(QComboBox* combo, uint32_t value, int fallbackIndex) {
  // The items were added as uint32_t variants too, so the lookup compares values of the same type.
  const int index = combo->findData(QVariant::fromValue(value));
  if (index >= 0) {
    combo->setCurrentIndex(index);
  } else if (fallbackIndex >= 0 && fallbackIndex < combo->count()) {
    combo->setCurrentIndex(fallbackIndex);
  }
}

// `before` is the value as read with its fallback, so confirming an untouched default writes
// nothing. A value shown through the fallback index does differ: an MP3 format read as 0 and shown
// as 0x20000080 is written on OK. The write's result is dropped, so a failure does not keep the
// dialog open.
void StoreIfChanged(std::u16string_view setting, uint32_t before, uint32_t now) {
  if (now != before) (void)SetSetting(setting, now);
}

}  // namespace

// The base class needs the template id before any member exists, which is why the description is
// fetched once here and again in the body.
CEncoderSettingsDlg::CEncoderSettingsDlg(int format, QWidget* parent)
    : CSkinDialog(LevelSettingFor(format).templateId, parent), format_(format) {
  const LevelSetting level = LevelSettingFor(format);
  QString title = LangText(2140, u"%s Encoder");
  title.replace(QStringLiteral("%s"), ToQString(level.name));
  setWindowTitle(title);
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  level_ = WithCtrlId(new QComboBox(this), level.ctrlId);
  for (const Choice& c : level.items) level_->addItem(c.text, QVariant::fromValue(c.value));
  const bool mp3 = format == audio::AUDIO_FORMAT_MP3;
  form->addRow(mp3 ? LangText(0, u"Format:") : LangText(0, u"Compression Level:"), level_);
  // Has to follow the filling of the combo, since the selection is found among its items.
  SelectComboItemByData(level_, RegGetDword(level.setting, level.fallback), level.fallbackIndex);
  if (mp3) {
    mode_ = WithCtrlId(new QComboBox(this), IDC_LAME_MODE);
    const std::pair<std::u16string_view, uint32_t> modes[] = {
        {u"Stereo", 0}, {u"Joint Stereo", 1}, {u"Dual Channel", 2}, {u"Mono", 3}};
    for (const auto& [text, value] : modes) mode_->addItem(LangText(0, text), QVariant::fromValue(value));
    form->addRow(LangText(0, u"Mode:"), mode_);
    SelectComboItemByData(mode_, GetSettingInRange(u"LameEncodeMode", 0, 0, 3), 0);
  }
  outer->addLayout(form);
  if (mp3) {
    const struct {
      int ctrlId;
      const char16_t* text;
      std::u16string_view setting;
      uint32_t fallback;
    } boxes[] = {{IDC_LAME_ID3V1, u"Enable ID3 V1", u"LameID3V1", 1},
                 {IDC_LAME_ID3V2, u"Enable ID3 V2", u"LameID3V2", 1},
                 {IDC_LAME_COPYRIGHT, u"Copyright bit", u"LameCopyright", 0},
                 {IDC_LAME_ORIGINAL, u"Original bit", u"LameOriginal", 0}};
    for (size_t i = 0; i < std::size(boxes); ++i) {
      auto* box = WithCtrlId(new QCheckBox(LangText(0, boxes[i].text), this), boxes[i].ctrlId);
      box->setChecked(GetSettingInRange(boxes[i].setting, boxes[i].fallback, 0, 1) != 0);
      outer->addWidget(box);
      // The row number ties each box to its slot, so this table may not outgrow flags_, which has
      // four. The setting names are views of string literals, so they stay valid after the local
      // table is gone.
      flags_[i] = {box, boxes[i].setting, boxes[i].fallback};
    }
  }
  AddOkCancelRow(this, outer);
}

// Reads each stored value again at this moment and compares it with the widget, so the constructor
// need not remember what it loaded. A combo with no current item is left out instead of storing 0.
void CEncoderSettingsDlg::accept() {
  const LevelSetting level = LevelSettingFor(format_);
  if (level_->currentIndex() >= 0) {
    StoreIfChanged(level.setting, RegGetDword(level.setting, level.fallback), level_->currentData().toUInt());
  }
  if (mode_ != nullptr && mode_->currentIndex() >= 0) {
    StoreIfChanged(u"LameEncodeMode", GetSettingInRange(u"LameEncodeMode", 0, 0, 3), mode_->currentData().toUInt());
  }
  for (const Flag& flag : flags_) {
    // The slots stay zeroed for APE and FLAC, so this loop does nothing for them.
    if (flag.box == nullptr) continue;
    StoreIfChanged(flag.setting, GetSettingInRange(flag.setting, flag.fallback, 0, 1), flag.box->isChecked() ? 1 : 0);
  }
  CSkinDialog::accept();
}

void RunEncoderSettingsDialog(int format, QWidget* parent) {
  // Without this test a format such as WAV would open the MP3 dialog, the default case of
  // LevelSettingFor.
  if (format != audio::AUDIO_FORMAT_MP3 && format != audio::AUDIO_FORMAT_APE && format != audio::AUDIO_FORMAT_FLAC) return;
  CEncoderSettingsDlg dialog(format, parent);
  (void)RunModalDialog(&dialog);
}
