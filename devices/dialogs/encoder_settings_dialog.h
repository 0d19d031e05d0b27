// The settings dialogs of the MP3, APE and FLAC encoders, opened by Config... of the Rip Audio CD
// dialog: the APE and FLAC compression levels, and for MP3 the format (preset or bit rate), the
// channel mode, the two ID3 tag versions and the copyright and original header bits. OK stores
// every value that changed; the encoders read them when they open (devices/audio/).
#pragma once

#include <cstdint>
#include <string_view>

#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QComboBox;

enum EncoderSettingsControl : int {
  IDC_APE_LEVEL = 1395,
  IDC_FLAC_LEVEL = 1396,
  IDC_LAME_FORMAT = 1397,
  IDC_LAME_MODE = 1398,
  IDC_LAME_ID3V1 = 1150,
  IDC_LAME_ID3V2 = 1399,
  IDC_LAME_COPYRIGHT = 1401,
  IDC_LAME_ORIGINAL = 1402,
};

class CEncoderSettingsDlg : public CSkinDialog {
  Q_OBJECT
 public:
  // `format`: audio::AUDIO_FORMAT_MP3, _APE or _FLAC.
  explicit CEncoderSettingsDlg(int format, QWidget* parent = nullptr);

 protected:
  void accept() override;

 private:
  struct Flag {
    QCheckBox* box;
    std::u16string_view setting;
    uint32_t fallback;
  };

  int format_;
  QComboBox* level_ = nullptr;  // APE and FLAC level, MP3 format
  QComboBox* mode_ = nullptr;   // MP3 only
  Flag flags_[4] = {};          // MP3 only
};

// Runs the dialog of the format modally (nothing for a format without settings).
void RunEncoderSettingsDialog(int format, QWidget* parent);
