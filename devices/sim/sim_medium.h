// The medium in a simulated MMC drive: its profile (CD-R ... BD-RE), its tracks and sessions,
// what the writer set in the write parameters page, the cue sheet and lead-in CD-TEXT of a CD
// written session-at-once, and a sparse backing file holding every sector written.
//
// A simulated drive is a folder: "medium.txt" (the state as text lines), "sectors.bin" (one
// slot per sector: 2352 bytes on CD, where slot 0 is LBA -150, 2048 bytes on DVD and BD, slot 0
// LBA 0; unwritten slots are holes), "cuesheet.bin" and "cdtext.bin" (the packs received).
// The folder outlives the process, so a burning program writing through the preload shim and
// our engine reading the disc afterwards see the same medium.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devices::sim {

// MMC profile numbers of the media the drive takes.
enum Profile : uint16_t {
  kNoProfile = 0x0000,
  kCdRom = 0x0008,
  kCdR = 0x0009,
  kCdRw = 0x000A,
  kDvdRom = 0x0010,
  kDvdR = 0x0011,
  kDvdRam = 0x0012,
  kDvdRwRestricted = 0x0013,
  kDvdRwSequential = 0x0014,
  kDvdPlusRw = 0x001A,
  kDvdPlusR = 0x001B,
  kBdRom = 0x0040,
  kBdR = 0x0041,
  kBdRe = 0x0043,
};

// Where the lead-in of a blank CD-R starts (97:27:00 in its ATIP, a common value).
inline constexpr int32_t kCdFirstLeadIn = -11625;

[[nodiscard]] bool IsCdProfile(uint16_t profile);
[[nodiscard]] bool IsBdProfile(uint16_t profile);
// Written in place once formatted: DVD+RW, DVD-RAM, restricted-overwrite DVD-RW, BD-RE.
[[nodiscard]] bool IsOverwriteProfile(uint16_t profile);
[[nodiscard]] bool IsErasableProfile(uint16_t profile);
// The profile of a name ("CD-R", "DVD+RW", "BD-RE", ...); kNoProfile when unknown.
[[nodiscard]] uint16_t ProfileFromName(const std::string& name);
[[nodiscard]] std::string ProfileName(uint16_t profile);
[[nodiscard]] uint32_t DefaultCapacity(uint16_t profile);

struct SimTrack {
  int32_t start = 0;
  int32_t size = 0;        // reserved or closed size; for the open track the free room
  int32_t nwa = 0;         // next writable address
  int32_t session = 0;     // 0-based
  bool reserved = false;
  bool closed = false;
  bool audio = false;
  uint8_t dataMode = 1;    // 1 Mode 1, 2 Mode 2
};

struct SimMedium {
  uint16_t profile = kNoProfile;
  uint32_t capacity = 0;        // blocks
  bool formatted = false;       // overwrite media
  uint8_t backgroundFormat = 0; // disc information byte 7 bits 0-1
  bool finalized = false;
  int32_t closedSessions = 0;
  std::vector<SimTrack> tracks; // closed or reserved tracks, and an open one last
  int64_t highWater = 0;        // one past the highest LBA written (DVD/BD), for exports
  // Write parameters page (page 5) as the writer last sent it.
  uint8_t writeType = 1;        // 0 packet/incremental, 1 TAO, 2 SAO/DAO, 3 raw
  uint8_t multisession = 0;
  uint8_t dataBlockType = 8;
  uint8_t sessionFormat = 0;
  uint32_t currentWriteSpeed = 0;  // KB/s
  std::vector<uint8_t> cueSheet;     // of the last session written session-at-once
  bool cueOpen = false;              // a cue sheet was sent and its session is being written
  std::vector<uint8_t> cdTextPacks;  // 18-byte packs decoded from the lead-in

  [[nodiscard]] bool IsCd() const { return IsCdProfile(profile); }
  [[nodiscard]] uint32_t SlotSize() const { return IsCd() ? 2352u : 2048u; }
  // Offset of an LBA's slot in sectors.bin; negative for LBAs below the store.
  [[nodiscard]] int64_t SlotOffset(int64_t lba) const;
  // The session being written (or to be written next).
  [[nodiscard]] int32_t OpenSession() const { return closedSessions; }
  // Where the next track starts when nothing is open: on a CD whose last session is closed,
  // behind that session's lead-out (6750 sectors after the first session, 2250 after a later
  // one), the next lead-in (4500) and the track's pre-gap (150).
  [[nodiscard]] int32_t NextTrackStart() const;
  // The LBA of the lead-in of the CD session to be written next.
  [[nodiscard]] int32_t NextLeadInStart() const;
  [[nodiscard]] bool IsBlank() const;
};

// A fresh blank medium of the profile.
[[nodiscard]] SimMedium MakeBlankMedium(uint16_t profile);

// Reads and writes "medium.txt" and the binary companions of a drive folder.
[[nodiscard]] bool LoadMedium(const std::string& folder, SimMedium* medium);
[[nodiscard]] bool SaveMedium(const std::string& folder, const SimMedium& medium);
[[nodiscard]] std::string SectorStorePath(const std::string& folder);

}  // namespace devices::sim
