// A simulated MMC drive: answers the command descriptor blocks of the MMC standard from a
// SimMedium and its sparse sector store, the way a drive with that medium in its tray would,
// including the state changes of writing (reservations, cue sheets, closing tracks and
// sessions, blanking, formatting). Scripted faults return chosen sense data, so that the
// burner's retry and failure paths can be driven without hardware.
//
// It has no dependencies beyond the raw-sector encoder, because the preload shim that lets
// other burning programs talk to it is built from the same sources.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/sim/sim_medium.h"

namespace devices::sim {

// A scripted fault: matching commands get CHECK CONDITION with the sense below.
struct SimFault {
  int opcode = -1;      // -1 any command
  int64_t lba = -1;     // -1 any; else the command's LBA range must cover it
  int skip = 0;         // matching commands that pass before the fault fires
  int count = 1;        // times it fires; -1 for ever
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// Faults scripted for a drive folder, one a line in "faults.txt": opcode lba skip count key asc
// ascq (numbers in C notation, -1 for "any" and "for ever"). A drive opened on the folder starts
// with them, so faults reach programs that talk to the drive through the preload library.
inline constexpr size_t kMaxScriptedFaults = 64;
[[nodiscard]] std::vector<SimFault> LoadFaultScript(const std::string& folder);
// Seven numbers in C notation (opcode lba skip count key asc ascq); false when one is not a number.
[[nodiscard]] bool ParseFaultFields(const std::string (&fields)[7], SimFault* fault);
[[nodiscard]] bool AppendFaultScript(const std::string& folder, const SimFault& fault);

// What the drive tells of itself in its serial number and firmware information features: the
// firmware date is century, year, month, day, hour, minute, second and two reserved digits.
inline constexpr std::string_view kSimSerialNumber = "VB0042SIM";
inline constexpr std::string_view kSimFirmwareDate = "2026121510300000";

struct SimReply {
  uint8_t status = 0;        // 0 GOOD, 2 CHECK CONDITION
  uint32_t transferred = 0;
};

class SimDrive {
 public:
  // Opens the drive folder; without "medium.txt" the tray is empty.
  explicit SimDrive(std::string folder);
  ~SimDrive();
  SimDrive(const SimDrive&) = delete;
  SimDrive& operator=(const SimDrive&) = delete;

  // Puts a blank medium of the profile into a (new or existing) drive folder.
  [[nodiscard]] static bool InsertBlankMedium(const std::string& folder, uint16_t profile);

  SimReply Execute(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, bool dataOut,
                   std::span<uint8_t> sense);

  void AddFault(const SimFault& fault);
  // The next command gets UNIT ATTENTION, power on or reset occurred.
  void PowerOnReset();
  // Flips the bits of one stored byte (for verification tests): offset into the LBA's user data.
  [[nodiscard]] bool CorruptUserByte(int64_t lba, uint32_t offset);
  [[nodiscard]] uint64_t CommandCount(uint8_t opcode) const;
  [[nodiscard]] SimMedium MediumCopy() const;
  [[nodiscard]] bool Save();
  [[nodiscard]] const std::string& Folder() const { return folder_; }

 private:
  SimReply Dispatch(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply Fail(std::span<uint8_t> sense, uint8_t key, uint8_t asc, uint8_t ascq);
  SimReply Reply(uint8_t* data, uint32_t length, const std::vector<uint8_t>& bytes);
  bool FaultFires(uint8_t opcode, int64_t lba, uint32_t blocks, SimFault* fired);

  SimReply Inquiry(uint8_t* data, uint32_t length);
  SimReply ReadCapacity(uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply Read(int64_t lba, uint32_t blocks, bool raw, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply Write(int64_t lba, uint32_t blocks, const uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  // READ SUB-CHANNEL: the position, and no media catalog number or ISRC.
  SimReply ReadSubChannel(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  // READ CD with its main-channel fields and sub-channel selection (none, raw P-W, Q, R-W).
  SimReply ReadCd(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  // The Q frame of a CD sector as the drive reads it from the sub-channel: control and ADR 1,
  // track and index, relative and absolute time, and the CRC (12 bytes).
  void QFrame(int64_t lba, uint8_t* q) const;
  SimReply ReadToc(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply GetConfiguration(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length);
  SimReply ReadDiscInformation(uint8_t* data, uint32_t length);
  SimReply ReadTrackInformation(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply ReserveTrack(uint32_t blocks, std::span<uint8_t> sense);
  SimReply ModeSense(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply ModeSelect(const uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply SendCueSheet(const uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply SynchronizeCache(std::span<uint8_t> sense);
  // The medium's state stored; when the disk takes it not, the state stored before is taken back
  // and the command fails with a write error.
  SimReply StoreMedium(std::span<uint8_t> sense);
  SimReply CloseTrackSession(std::span<const uint8_t> cdb, std::span<uint8_t> sense);
  SimReply Blank(std::span<uint8_t> sense);
  SimReply FormatUnit(const uint8_t* data, uint32_t length, std::span<uint8_t> sense);
  SimReply ReadFormatCapacities(uint8_t* data, uint32_t length);
  SimReply GetPerformance(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length);
  SimReply ReadDiscStructure(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense);

  // Tracks as the drive reports them, numbered from 1; the invisible track last when the
  // disc takes more data.
  [[nodiscard]] std::vector<SimTrack> ReportedTracks() const;
  [[nodiscard]] int64_t ReadableEnd() const;
  [[nodiscard]] const SimTrack* TrackAt(int64_t lba) const;
  // The track holding the sector, or the one whose pre-gap holds it.
  [[nodiscard]] const SimTrack* TrackOrPregapAt(int64_t lba) const;
  void CloseCdSession();
  [[nodiscard]] int32_t ClosedTrackSize(const SimTrack& t) const;
  void CloseSession(bool finalize);
  void DecodeLeadInText();
  void WipeStore();
  bool ReadSlot(int64_t lba, uint8_t* slot) const;
  bool WriteSlot(int64_t lba, const uint8_t* slot);

  std::string folder_;
  SimMedium medium_;
  bool hasMedium_ = false;
  bool ejected_ = false;
  bool unitAttention_ = false;
  int storeFd_ = -1;
  std::vector<SimFault> faults_;
  std::map<uint8_t, uint64_t> counts_;
  std::map<int64_t, std::vector<uint8_t>> leadIn_;  // 96-byte R-W blocks by LBA
  mutable std::mutex mutex_;
};

}  // namespace devices::sim
