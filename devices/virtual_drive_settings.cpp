#include "devices/virtual_drive_settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/volume_prompts.h"
#include "devices/drive_service_records.h"
#include "devices/virtual_drives.h"
#include "operations/passwords.h"
#include "platform/dirs.h"
#include "platform/utf.h"

namespace devices {

uint32_t GetVirtualDriveSettingDword(std::u16string_view name, uint32_t defaultValue) {
  return RegGetDword(name, defaultValue, kVirtualDriveSettingsKey);
}

bool SetVirtualDriveSettingDword(std::u16string_view name, uint32_t value) {
  return RegSetDword(name, value, kVirtualDriveSettingsKey);
}

std::optional<std::u16string> GetVirtualDriveSettingString(std::u16string_view name) {
  return RegGetString(name, kVirtualDriveSettingsKey);
}

bool SetVirtualDriveSettingString(std::u16string_view name, std::u16string_view text) {
  return RegSetString(name, text, kVirtualDriveSettingsKey);
}

std::u16string LoadVirtualDriveLetters() {
  std::u16string letters(kMaxVirtualDrives, u'A');
  const std::optional<std::u16string> stored = GetVirtualDriveSettingString(u"DriveLetter");
  if (!stored) return letters;
  for (std::size_t i = 0; i < letters.size() && i < stored->size(); ++i) {
    const char16_t letter = (*stored)[i];
    letters[i] = letter >= u'A' && letter <= u'Z' ? letter : u'A';
  }
  return letters;
}

bool SetVirtualDriveLetters(std::u16string_view letters) { return SetVirtualDriveSettingString(u"DriveLetter", letters); }

uint32_t GetVirtualDriveFlags() { return GetVirtualDriveSettingDword(u"FLAGS", kVirtualDriveAutostart); }

int GetWantedVirtualDriveCount() {
  const uint32_t count = GetVirtualDriveSettingDword(u"DiskCount", 0xFFFFFFFFu);
  return count <= static_cast<uint32_t>(kMaxVirtualDrives) ? static_cast<int>(count) : 1;
}

int GetServiceDriveCount() {
  const uint32_t count = GetVirtualDriveSettingDword(u"DriveServiceCount", 0xFFFFFFFFu);
  return count <= static_cast<uint32_t>(kMaxVirtualDrives) ? static_cast<int>(count) : GetWantedVirtualDriveCount();
}

bool SetServiceDriveCount(int count) {
  return count >= 0 && count <= kMaxVirtualDrives && SetVirtualDriveSettingDword(u"DriveServiceCount", static_cast<uint32_t>(count));
}

std::string DriveServiceAutostartPath() {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const std::string home = platform::U8(platform::HomeDir());
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/autostart/velmorabinder-drives.desktop";
}

bool ApplyVirtualDriveFlags(uint32_t flags) {
  if (!SetVirtualDriveSettingDword(u"FLAGS", flags)) return false;
  const bool autostart = (GetVirtualDriveFlags() & kVirtualDriveAutostart) != 0;
  const std::string entry = DriveServiceAutostartPath();
  if (entry.empty()) return false;
  std::error_code error;
  if (!autostart) {
    std::filesystem::remove(entry, error);
    return !error;
  }
  std::filesystem::create_directories(std::filesystem::path(entry).parent_path(), error);
  std::ofstream out(entry, std::ios::trunc);
  out << "[Desktop Entry]\nType=Application\nName=Velmorabinder virtual drives\nExec=\"" << DriveServiceProgramPath()
      << "\"\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  out.close();
  if (!out) return false;
  return EnsureDriveServiceRunning();
}

bool AutoMountVirtualDrives() {
  // Every step needs the service's answer: a run that could not reach the drives fails (the
  // service's silence was said), and what is stored stays stored for the next run.
  if (!EnsureDriveServiceRunning()) return false;
  const int wanted = GetWantedVirtualDriveCount();
  std::optional<std::vector<VirtualDriveEntry>> drives = TryEnumerateVirtualDrives(false);
  if (!drives) return false;
  if (static_cast<int>(drives->size()) != wanted) {
    if (!SetVirtualDriveCount(wanted)) return false;
    drives = TryEnumerateVirtualDrives(false);
    if (!drives) return false;
  }
  if ((GetVirtualDriveFlags() & kVirtualDriveAutomount) == 0) return true;
  bool allBack = true;
  for (const VirtualDriveEntry& drive : *drives) {
    const std::u16string name = ImageNameSetting(drive.index);
    const std::optional<std::u16string> image = GetVirtualDriveSettingString(name);
    if (!image || image->empty()) {
      if (!TryUnmountVirtualDrive(drive.index).has_value()) return false;
      continue;
    }
    const std::optional<MountedImage> mounted = TryQueryMountedImage(drive.index, false);
    if (!mounted) return false;
    // The same file with another row chosen is another volume; a record without a row takes
    // whatever the question preselects, which the drive then holds.
    const uint32_t storedRow = StoredImageRow(drive.index);
    if (mounted->path == *image && (storedRow == 0 || mounted->importRow == storedRow)) continue;
    const auto questionsGivenUp = [] { return PasswordQuestionsGivenUp() + VolumeQuestionsGivenUp(); };
    const uint64_t givenUp = questionsGivenUp();
    const MountOutcome outcome = MountImageOnDriveFor(drive.index, *image, storedRow);
    if (outcome == MountOutcome::kMounted) continue;
    if (outcome == MountOutcome::kUnanswered) return false;
    // Back, but without the entries its readers named: the run did not put the image back whole.
    if (outcome == MountOutcome::kMountedIncomplete) {
      (void)AppMessageBox(GetLangString(0, u"The stored image was mounted without the entries named:") + u"\r\n" + *image,
                          MB_OK | MB_ICONERROR);
      allBack = false;
      continue;
    }
    // An image whose password or missing volume nobody gave is still there: it stays stored, and
    // the drive keeps what it holds; the run did not put it back, and says so.
    if (questionsGivenUp() != givenUp) {
      std::u16string text = GetLangString(0, u"The stored image was not mounted:");
      text += u"\r\n";
      text += *image;
      (void)AppMessageBox(text, MB_OK | MB_ICONERROR);
      allBack = false;
      continue;
    }
    // A stored image that no longer mounts is forgotten (the service forgets what it unmounts),
    // and the drive then holds nothing, as every drive without a stored image.
    if (!TryUnmountVirtualDrive(drive.index).has_value()) return false;
  }
  return allBack;
}

}  // namespace devices
