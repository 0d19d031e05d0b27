// The update check: a small version file fetched from the deployment's update server (the
// setting "UpdateServer"; empty, the default, means no check and no traffic), its version
// compared with the program's own, and the new installer fetched ahead of time.
//
// Nothing fetched is trusted for what it says: the version file counts only when its "SIG" is
// an Ed25519 signature (libsodium) over its fields, the installer's SHA-256 among them, made by
// the key held in the setting "UpdatePublicKey"; the installer counts only when its size, CRC-32
// and SHA-256 match the signed fields. The program never starts an installer: a verified one is
// handed to the user (its folder opened), otherwise the download page is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The program's own version, which the version file's "Number" is compared with.
inline constexpr std::u16string_view kProgramVersion = u"1.0";
// "CheckUpgrade" bit 31: never remind (automatic checks off).
inline constexpr uint32_t kNeverRemindBit = 0x80000000u;
// Bounds on what the server may send.
inline constexpr std::size_t kMaxVersionFileBytes = 65536;
inline constexpr uint64_t kMaxInstallerBytes = 1ull << 30;

// Days since 1 January 1970 (UTC).
uint32_t TodayDayNumber();
// An automatic check is due when "CheckUpgrade" lacks bit 31 and three days have passed since
// the day in its bits 0-29; a check the user asked for always is.
[[nodiscard]] bool IsUpdateCheckDue(uint32_t checkUpgrade, uint32_t today, bool askedByUser);
// Versions compare by their dot-separated numbers ("1.0.0" equals "1.0", "1.10" is after "1.9");
// a part that is not a number makes the version not newer.
[[nodiscard]] bool IsNewerVersion(std::u16string_view number, std::u16string_view own = kProgramVersion);

struct VersionInfo {
  std::string number;
  std::string date;
  std::string url;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string sha256;     // 64 hexadecimal digits
  std::string signature;  // "SIG": 128 hexadecimal digits
};
// The [Version] section of a version file; nothing when a field is missing or malformed.
std::optional<VersionInfo> ParseVersionFile(std::string_view text);
// The bytes the signature covers: "Number=...\nDate=...\nUrl=...\nCrc=...\nSize=...\nSha256=...\n".
std::string SignedVersionText(const VersionInfo& info);
// Whether "SIG" is the Ed25519 signature of SignedVersionText by the key (64 hexadecimal digits).
[[nodiscard]] bool VerifyVersionSignature(const VersionInfo& info, std::string_view publicKeyHex);
// The installer's local name: the URL's last part (query and fragment cut) with every separator
// and ".." removed; empty when nothing usable is left.
std::string InstallerFileName(std::string_view url);
// The version file's address on a server setting: "https://" is assumed without a scheme.
std::string VersionFileUrl(std::string_view server);

enum class UpdateOutcome { kFailed, kUpToDate, kNewer };
struct UpdateCheckResult {
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  VersionInfo info;
  std::string installerPath;  // set when a verified installer is in the Upgrade folder
  std::string error;          // why the version file could not be fetched (a refused certificate, ...)
};
// One check against `server` with `publicKeyHex`, files under `upgradeFolder`. The installer is
// fetched (or a verified earlier copy reused) only for an automatic check of a newer version.
UpdateCheckResult RunUpdateCheck(std::string_view server, std::string_view publicKeyHex, const std::string& upgradeFolder,
                                 bool fetchInstaller);

// The text offered to the user for a result; empty when nothing is to be shown.
std::u16string UpdateOfferText(const UpdateCheckResult& result, bool askedByUser);

// Where the version file's installer is kept: the per-user cache's "velmorabinder/Upgrade".
std::string UpgradeFolder();
