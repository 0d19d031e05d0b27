#include "devices/disc_device_services.h"

#include "core/image_document.h"
#include "core/services.h"
#include "devices/audio/audio_cd_tracks.h"
#include "devices/audio/music_file.h"
#include "devices/burn_report.h"
#include "devices/disc_reader.h"
#include "devices/drive_table.h"
#include "platform/utf.h"

namespace devices {
namespace {

// The drive a disc document reads: its path names the device (or simulated drive folder) of a
// drive table entry, or is the letter itself ("E:", "E:/").
char16_t DriveLetterOf(const ImageDocument* document) {
  if (document == nullptr) return 0;
  if (document->discSession.driveLetter != 0) return document->discSession.driveLetter;
  const std::u16string& path = document->imagePath;
  if ((path.size() == 2 || (path.size() == 3 && (path[2] == u'/' || path[2] == u'\\'))) && path[1] == u':') {
    const char16_t letter = path[0] >= u'a' && path[0] <= u'z' ? static_cast<char16_t>(path[0] - u'a' + u'A') : path[0];
    return letter >= u'A' && letter <= u'Z' ? letter : 0;
  }
  const std::string device = platform::Utf16ToUtf8(path);
  for (const DriveTableEntry& entry : BuildDriveTable()) {
    if (entry.path == device) return entry.letter;
  }
  return 0;
}

class DiscDeviceServices final : public DeviceServices {
 public:
  void ReportBurnMessageText(int kind, std::u16string_view text) override { ReportBurnLine(kind == 1, text); }

  // Reads of an opened disc: never under an imaging job's "ignore all errors", so every
  // sector that stays unreadable is asked about (or fails when the document reads quietly).
  int ReadDiscSectors(ImageDocument* document, DiscLayout* layout, int /*track*/, platform::FileHandle /*drive*/,
                      uint8_t* buffer, uint32_t lba, uint32_t count, int raw, int64_t position,
                      std::u16string_view path) override {
    const char16_t letter = DriveLetterOf(document);
    if (letter == 0 || buffer == nullptr) return 0;
    const DriveHandle device = OpenDiscDevice(letter);
    if (device == nullptr) return 0;
    DiscReadRequest request;
    request.document = document;
    request.layout = layout;
    request.raw = raw != 0;
    request.ask = true;  // the reader itself stays quiet while the document is probed
    request.gapDistance = position > 0 ? static_cast<uint32_t>(position) : 0;
    request.pathText = std::u16string(path);
    const int ok = devices::ReadDiscSectors(device, request, buffer, lba, count);
    CloseDiscDevice(device);
    return ok;
  }

  int ReadWmaTrackData(DiscLayout* layout, int track, uint8_t* buffer, uint32_t lba, uint32_t count) override {
    return audio::ReadDecodedTrackSectors(layout, track, buffer, lba, count);
  }
  int64_t OpenMusicFile(platform::FileHandle file, std::u16string_view path, int* decoder, uint64_t* dataStart,
                        uint64_t* dataSize) override {
    return audio::OpenMusicFile(file, path, decoder, dataStart, dataSize);
  }
  void RemoveAudioCdTrack(ImageDocument* document, int track) override { audio::RemoveAudioCdTrack(document, track); }
  int AddMusicFilesToCd(ImageDocument* document, std::u16string_view path, int position) override {
    return audio::AddMusicFilesToCd(document, path, position);
  }
};

}  // namespace

void InstallDiscDeviceServices() {
  static DiscDeviceServices services;
  SetDeviceServices(&services);
}

}  // namespace devices
