// Reply layouts follow the MMC standard (MMC-6: READ DISC INFORMATION, READ TRACK
// INFORMATION, GET CONFIGURATION with its feature descriptors, READ TOC/PMA/ATIP formats 0, 1,
// 2, 4 and 5, the write parameters page, READ FORMAT CAPACITIES, GET PERFORMANCE, READ DISC
// STRUCTURE) and SPC/SBC for INQUIRY, MODE SENSE/SELECT(10), READ CAPACITY, READ(10) and
// WRITE(10). Sense is fixed format (response code 0x70, additional length 10).
#include "devices/sim/sim_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/byte_order.h"
#include "core/raw_sectors.h"
#include "core/subcode_crc.h"

namespace devices::sim {
namespace {

// The casts drop the top byte of v, so 0x01020304 is stored as 02 03 04.
void PutBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  PutBe16(p + 1, static_cast<uint16_t>(v));
}
uint32_t GetBe24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | GetBe16(p + 1); }

// LBA to minute, second, frame as the TOC shows them (lead-in LBAs wrap from 450,150).
void PutMsf(uint8_t* p, int64_t lba) {
  // LBA 0 gives t = 150, shown as 00:02:00. LBA -151 takes the other branch, gives 449999 and
  // shows as 99:59:74.
  int64_t t = lba >= -150 ? lba + 150 : lba + 450150;
  p[0] = static_cast<uint8_t>(t / 4500);
  p[1] = static_cast<uint8_t>((t / 75) % 60);
  p[2] = static_cast<uint8_t>(t % 75);
}
// Takes plain binary fields, not BCD, and undoes PutMsf for LBAs from -150 up: 00:02:00 gives 0.
// It does not undo the lead-in wrap, so 99:59:74 gives 449849 and not -151.
int64_t MsfToLba(uint8_t m, uint8_t s, uint8_t f) { return (int64_t{m} * 60 + s) * 75 + f - 150; }


// Write speeds in kB/s, fastest first. ModeSense and GetPerformance fall back on descriptors[0]
// while no speed has been set.
struct Speeds {
  uint32_t descriptors[3];
};
// A profile that is neither CD nor BD gets the last set, and so does an empty drive. ModeSense
// depends on that, because it answers without a disc.
Speeds WriteSpeeds(uint16_t profile) {
  if (IsCdProfile(profile)) return {{7056, 4234, 1764}};
  if (IsBdProfile(profile)) return {{35968, 17984, 8992}};
  return {{22160, 11080, 5540}};
}

// 0xFF marks a profile that is not DVD. It cannot be 0, since that is the real book type of
// DVD-ROM.
uint8_t DvdBookType(uint16_t profile) {
  switch (profile) {
    case kDvdRom: return 0;
    case kDvdRam: return 1;
    case kDvdR: return 2;
    case kDvdRwSequential:
    case kDvdRwRestricted: return 3;
    case kDvdPlusRw: return 9;
    case kDvdPlusR: return 10;
    default: return 0xFF;
  }
}

// A feature body of ASCII text, padded with blanks to whole 4-byte units.
std::vector<uint8_t> AsciiBody(std::string_view text) {
  std::vector<uint8_t> body(text.begin(), text.end());
  while (body.size() % 4 != 0) body.push_back(' ');
  return body;
}

// One feature descriptor: code, version/persistent/current byte, additional length, data.
void AddFeature(std::vector<uint8_t>& out, uint16_t code, bool current, std::vector<uint8_t> body) {
  // An offset is kept rather than a pointer, because the resize and the insert below may both move
  // the buffer.
  const size_t at = out.size();
  out.resize(at + 4);
  PutBe16(&out[at], code);
  out[at + 2] = static_cast<uint8_t>(current ? 0x01 : 0x00);
  // The length has a single byte, so a body must stay within 255 bytes. The longest one here, the
  // profile list, has 13 entries of 4 bytes, 52 in all.
  out[at + 3] = static_cast<uint8_t>(body.size());
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// An absent or unreadable medium leaves the drive empty but usable: Dispatch then answers the disc
// commands with "medium not present".
SimDrive::SimDrive(std::string folder) : folder_(std::move(folder)) {
  hasMedium_ = LoadMedium(folder_, &medium_) && medium_.profile != kNoProfile;
  // There is no O_TRUNC here, so sectors from an earlier run survive. If the open fails, storeFd_
  // is negative, and the slot functions test for that before they use it.
  storeFd_ = ::open(SectorStorePath(folder_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  faults_ = LoadFaultScript(folder_);
}

// Reads one fault per line, in file order. A missing file gives an empty list, and a line that
// does not parse is passed over without counting towards the limit.
std::vector<SimFault> LoadFaultScript(const std::string& folder) {
  std::vector<SimFault> faults;
  std::ifstream in(folder + "/faults.txt");
  std::string line;
  while (faults.size() < kMaxScriptedFaults && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string v[7];
    // Fields missing from a short line stay empty, which ParseFaultFields refuses. Words after the
    // seventh are not read.
    for (auto& each : v) fields >> each;
    SimFault f;
    if (ParseFaultFields(v, &f)) faults.push_back(f);
  }
  return faults;
}

// Works on a local copy and writes to *fault only once the seven fields have parsed, so a false
// return leaves the caller's fault as it was.
bool ParseFaultFields(const std::string (&fields)[7], SimFault* fault) {
  int64_t v[7];
  for (int i = 0; i < 7; ++i) {
    if (fields[i].empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and octal with a leading zero: "0x28" and "40" name the same
    // opcode, while "010" means 8.
    v[i] = std::strtoll(fields[i].c_str(), &end, 0);
    // errno catches numbers outside 64 bits, and the test of *end catches trailing characters such
    // as in "12x".
    if (errno != 0 || end == nullptr || *end != '\0') return false;
  }
  SimFault f;
  // -1 stands for any opcode. Values outside the range move to the nearest limit: -5 becomes -1
  // and 300 becomes 255.
  f.opcode = static_cast<int>(std::clamp<int64_t>(v[0], -1, 255));
  f.lba = v[1];
  f.skip = static_cast<int>(std::clamp<int64_t>(v[2], 0, INT32_MAX));
  f.count = static_cast<int>(std::clamp<int64_t>(v[3], -1, INT32_MAX));
  // A sense key has four bits, so 0x13 is cut to 3.
  f.key = static_cast<uint8_t>(v[4] & 0x0F);
  f.asc = static_cast<uint8_t>(v[5]);
  f.ascq = static_cast<uint8_t>(v[6]);
  *fault = f;
  return true;
}

// Writes the fields in the order ParseFaultFields reads them. A drive reads the script in its
// constructor, so a line added here does not reach one that is already running.
bool AppendFaultScript(const std::string& folder, const SimFault& f) {
  std::ofstream out(folder + "/faults.txt", std::ios::app);
  // int{} makes the byte fields print as numbers. Streamed as uint8_t they would come out as
  // single characters, which the parser refuses.
  out << f.opcode << ' ' << f.lba << ' ' << f.skip << ' ' << f.count << ' ' << int{f.key} << ' ' << int{f.asc} << ' '
      << int{f.ascq} << "\n";
  return static_cast<bool>(out);
}

// Saving comes before the close because Save flushes storeFd_.
SimDrive::~SimDrive() {
  (void)Save();
  if (storeFd_ >= 0) ::close(storeFd_);
}

// Prepares a folder for a SimDrive built later. A drive already running on this folder keeps its
// own medium state in memory and does not see the change.
bool SimDrive::InsertBlankMedium(const std::string& folder, uint16_t profile) {
  ::mkdir(folder.c_str(), 0755);
  // O_TRUNC drops the sectors of an earlier disc. An mkdir error is not tested above, since the
  // folder may already exist; a folder that is really missing makes this open fail.
  const int fd = ::open(SectorStorePath(folder).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return SaveMedium(folder, MakeBlankMedium(profile));
}

// An empty drive has nothing to store and reports success. Otherwise the sector data is flushed
// before the track state that refers to it is written.
bool SimDrive::Save() {
  std::lock_guard lock(mutex_);
  if (!hasMedium_) return true;
  if (storeFd_ >= 0) ::fdatasync(storeFd_);
  return SaveMedium(folder_, medium_);
}

void SimDrive::AddFault(const SimFault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

// Keeps the medium and its tracks. The effect shows on the next command other than INQUIRY or
// REQUEST SENSE, which Execute fails once with a unit attention.
void SimDrive::PowerOnReset() {
  std::lock_guard lock(mutex_);
  unitAttention_ = true;
}

// Counts attempts, not successes: Execute adds to the counter before it looks at unit attention
// and faults.
uint64_t SimDrive::CommandCount(uint8_t opcode) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(opcode);
  return it == counts_.end() ? 0 : it->second;
}

// Returns a copy made under the lock, so a caller can examine it while other threads go on sending
// commands.
SimMedium SimDrive::MediumCopy() const {
  std::lock_guard lock(mutex_);
  return medium_;
}

// The caller holds mutex_ and gives room for SlotSize() bytes. The slot is cleared first and a
// short read counts as success, so a sector past the end of the store reads as zeros. False means
// no slot for that address, no open store, or a read error.
bool SimDrive::ReadSlot(int64_t lba, uint8_t* slot) const {
  const int64_t offset = medium_.SlotOffset(lba);
  std::memset(slot, 0, medium_.SlotSize());
  if (offset < 0 || storeFd_ < 0) return false;
  return ::pread(storeFd_, slot, medium_.SlotSize(), offset) >= 0;
}

// Unlike ReadSlot, this treats a partial transfer as a failure, because a half-written slot would
// hold a mix of old and new data.
bool SimDrive::WriteSlot(int64_t lba, const uint8_t* slot) {
  const int64_t offset = medium_.SlotOffset(lba);
  if (offset < 0 || storeFd_ < 0) return false;
  return ::pwrite(storeFd_, slot, medium_.SlotSize(), offset) == static_cast<ssize_t>(medium_.SlotSize());
}

// The offset counts within the user data. The sector's checksums are not recomputed, so in a CD
// slot they no longer match the changed byte.
bool SimDrive::CorruptUserByte(int64_t lba, uint32_t offset) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> slot(medium_.SlotSize());
  if (!ReadSlot(lba, slot.data())) return false;
  uint32_t at = offset;
  // CD slots hold raw sectors, with the mode in byte 15. User data starts at 16 in mode 1 and at
  // 24 in mode 2, after the subheader, so offset 0 of a mode 1 sector flips slot byte 16.
  if (medium_.IsCd()) at += slot[15] == 2 ? 24 : 16;
  if (at >= slot.size()) return false;
  // Inverting changes the byte whatever its value was, and a second call with the same arguments
  // restores it.
  slot[at] ^= 0xFF;
  return WriteSlot(lba, slot.data());
}

// Cutting the file to zero length is enough to erase the disc, since ReadSlot gives zeros for
// whatever lies past the end.
void SimDrive::WipeStore() {
  if (storeFd_ >= 0 && ::ftruncate(storeFd_, 0) != 0) return;
}

// Status 2 is CHECK CONDITION, and the transfer count is 0 even if the command had already copied
// some blocks. A sense buffer under 14 bytes is left untouched, as byte 13 is the last one set
// here.
SimReply SimDrive::Fail(std::span<uint8_t> sense, uint8_t key, uint8_t asc, uint8_t ascq) {
  if (sense.size() >= 14) {
    std::fill(sense.begin(), sense.end(), 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
  }
  return SimReply{2, 0};
}

// Sends what fits and clears the rest of the caller's buffer, which the count leaves out. A length
// field inside the reply still gives the full size: READ DISC INFORMATION asked for 4 bytes
// returns 4, yet they announce 32 more after the first two. The caller can then ask again with a
// larger buffer.
SimReply SimDrive::Reply(uint8_t* data, uint32_t length, const std::vector<uint8_t>& bytes) {
  const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
  if (n) std::memcpy(data, bytes.data(), n);
  if (length > n) std::memset(data + n, 0, length - n);
  return SimReply{0, n};
}

// Faults are tried in list order and the first that is due wins. One with skip 2 and count 1 lets
// two matching commands pass, fires on the third and is then removed.
bool SimDrive::FaultFires(uint8_t opcode, int64_t lba, uint32_t blocks, SimFault* fired) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->opcode >= 0 && it->opcode != opcode) continue;
    // A fault tied to an address needs a command whose range covers it: 16 blocks from LBA 100
    // match 115 but not 116. Zero blocks count as one, and a command with a negative or absent
    // address does not match.
    if (it->lba >= 0 && (lba < 0 || it->lba < lba || it->lba >= lba + std::max<uint32_t>(blocks, 1))) continue;
    // The search goes on after a skip, so a later fault in the list can still fire on this same
    // command.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    *fired = *it;
    // The fault was copied out first, because erase destroys it. A count of 0 or less does not run
    // down, so such a fault stays in force.
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return true;
  }
  return false;
}

// The lock is held for the whole command, which lets the command methods use medium_ and leadIn_
// without locking. The steps run in a fixed order: count, unit attention, scripted faults, then
// Dispatch.
SimReply SimDrive::Execute(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, bool dataOut,
                           std::span<uint8_t> sense) {
  std::lock_guard lock(mutex_);
  if (cdb.empty()) return Fail(sense, 5, 0x20, 0);
  ++counts_[cdb[0]];
  // Reporting the condition clears it, so repeating the command gets through. INQUIRY and REQUEST
  // SENSE pass without clearing it.
  if (unitAttention_ && cdb[0] != 0x12 && cdb[0] != 0x03) {
    unitAttention_ = false;
    return Fail(sense, 6, 0x29, 0);
  }
  int64_t lba = -1;
  uint32_t blocks = 0;
  // READ(10), WRITE(10) and READ CD give an address to the fault check. For other opcodes lba
  // stays -1, so a fault tied to an address does not fire on the 12-byte reads and writes.
  if ((cdb[0] == 0x28 || cdb[0] == 0x2A || cdb[0] == 0xBE) && cdb.size() >= 10) {
    // The signed cast keeps pre-gap and lead-in addresses negative: 0xFFFFFF6A is -150.
    lba = static_cast<int32_t>(GetBe32(&cdb[2]));
    blocks = cdb[0] == 0xBE ? GetBe24(&cdb[6]) : GetBe16(&cdb[7]);
  }
  SimFault fault;
  // This comes before Dispatch, so a command that fails by script leaves the medium unchanged.
  if (FaultFires(cdb[0], lba, blocks, &fault)) return Fail(sense, fault.key, fault.asc, fault.ascq);
  (void)dataOut;
  return Dispatch(cdb, data, length, sense);
}

// Works in two stages: commands that answer without a disc, then the medium check, then those that
// need one. A new command belongs before or after that check accordingly.
SimReply SimDrive::Dispatch(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  const uint8_t op = cdb[0];
  // Ejecting only hides the disc. medium_ keeps its state, and loading the tray makes it available
  // again.
  const bool mediumPresent = hasMedium_ && !ejected_;
  // Commands that need no medium.
  switch (op) {
    case 0x12: return Inquiry(data, length);
    // Reports "no sense", since Execute hands the sense data over together with the failing
    // command and keeps none for later.
    case 0x03: {
      std::vector<uint8_t> reply(18);
      reply[0] = 0x70;
      reply[7] = 10;
      return Reply(data, length, reply);
    }
    case 0x46: return GetConfiguration(cdb, data, length);
    // Bit 1 asks for a tray movement and bit 0 gives its direction: 2 ejects and 3 loads. Without
    // bit 1 this is a plain start or stop, which has no effect here.
    case 0x1B:
      if (cdb.size() > 4 && (cdb[4] & 0x02)) ejected_ = (cdb[4] & 0x01) == 0;
      return {};
    case 0x1E: return {};
    // A media event reply whose event code stays 0, meaning no change. Byte 5 bit 1 tells whether
    // a disc is in.
    case 0x4A: {
      std::vector<uint8_t> reply(8);
      PutBe16(&reply[0], 6);
      reply[2] = 0x04;
      reply[3] = 0x10;
      reply[5] = mediumPresent ? 0x02 : 0x00;
      return Reply(data, length, reply);
    }
    case 0xBD: {
      std::vector<uint8_t> reply(8);
      return Reply(data, length, reply);
    }
    case 0x5A: return ModeSense(cdb, data, length, sense);
    case 0x1A: {
      // MODE SENSE(6): the same pages behind the 4-byte header of the short form.
      const uint8_t longForm[10] = {0x5A, cdb[1], cdb[2], 0, 0, 0, 0, 0x10, 0x00, 0};
      std::vector<uint8_t> reply(4096);
      const SimReply got = ModeSense(longForm, reply.data(), static_cast<uint32_t>(reply.size()), sense);
      if (got.status != 0 || got.transferred < 8) return got;
      reply.resize(got.transferred);
      std::vector<uint8_t> shortForm(4);
      shortForm.insert(shortForm.end(), reply.begin() + 8, reply.end());
      // The length byte does not count itself, so both pages together (4 + 52 + 44 = 100 bytes)
      // give 99.
      shortForm[0] = static_cast<uint8_t>(std::min<size_t>(shortForm.size() - 1, 255));
      return Reply(data, std::min<uint32_t>(length, cdb.size() > 4 ? cdb[4] : 0), shortForm);
    }
    case 0x55: return ModeSelect(data, length, sense);
    // The buffer is reported as 4 MiB in size and completely free, as writes go straight to the
    // store.
    case 0x5C: {
      std::vector<uint8_t> reply(12);
      PutBe16(&reply[0], 10);
      PutBe32(&reply[4], 4u << 20);
      PutBe32(&reply[8], 4u << 20);
      return Reply(data, length, reply);
    }
    case 0xBB:
      // Bytes 4 and 5 hold the write speed in kB/s. Storing 0 brings back the default, because the
      // readers of this field take 0 as not set.
      if (cdb.size() >= 6) medium_.currentWriteSpeed = GetBe16(&cdb[4]);
      return {};
    case 0xB6: return {};
    default: break;
  }
  // TEST UNIT READY is handled after this check, which is how it reveals whether a disc is loaded.
  if (!mediumPresent) return Fail(sense, 2, 0x3A, 0);
  switch (op) {
    case 0x00: return {};
    case 0x25: return ReadCapacity(data, length, sense);
    case 0x28: return Read(static_cast<int32_t>(GetBe32(&cdb[2])), GetBe16(&cdb[7]), false, data, length, sense);
    case 0xA8: return Read(static_cast<int32_t>(GetBe32(&cdb[2])), GetBe32(&cdb[6]), false, data, length, sense);
    case 0xBE: return ReadCd(cdb, data, length, sense);
    case 0x2A: return Write(static_cast<int32_t>(GetBe32(&cdb[2])), GetBe16(&cdb[7]), data, length, sense);
    case 0xAA: return Write(static_cast<int32_t>(GetBe32(&cdb[2])), GetBe32(&cdb[6]), data, length, sense);
    // VERIFY succeeds without looking at the sectors.
    case 0x2F: return {};
    case 0x42: return ReadSubChannel(cdb, data, length, sense);
    case 0x43: return ReadToc(cdb, data, length, sense);
    case 0x51: return ReadDiscInformation(data, length);
    case 0x52: return ReadTrackInformation(cdb, data, length, sense);
    case 0x53: return ReserveTrack(GetBe32(&cdb[5]), sense);
    case 0x54: return {};
    // The sheet's size comes from the CDB but is limited to the bytes actually supplied.
    case 0x5D: return SendCueSheet(data, std::min<uint32_t>(length, GetBe24(&cdb[6])), sense);
    case 0x35: return SynchronizeCache(sense);
    case 0x5B: return CloseTrackSession(cdb, sense);
    case 0xA1: return Blank(sense);
    case 0x04: return FormatUnit(data, length, sense);
    case 0x23: return ReadFormatCapacities(data, length);
    case 0xAC: return GetPerformance(cdb, data, length);
    case 0xAD: return ReadDiscStructure(cdb, data, length, sense);
    case 0xBF: return {};
    default: return Fail(sense, 5, 0x20, 0);
  }
}

SimReply SimDrive::Inquiry(uint8_t* data, uint32_t length) {
  // Filling with blanks first pads the text fields. Byte 4 counts what follows it, 36 - 5 = 31.
  std::vector<uint8_t> reply(36, ' ');
  reply[0] = 0x05;
  reply[1] = 0x80;
  reply[2] = 0x05;
  reply[3] = 0x02;
  reply[4] = 31;
  reply[5] = reply[6] = reply[7] = 0;
  std::memcpy(&reply[8], "VELMORA ", 8);
  std::memcpy(&reply[16], "SIMULATED DRIVE ", 16);
  std::memcpy(&reply[32], "1.00", 4);
  return Reply(data, length, reply);
}

// The track list as a host sees it, which can be one longer than medium_.tracks.
// ReadTrackInformation and ReadDiscInformation recognise the added track by its index, so it must
// stay last.
std::vector<SimTrack> SimDrive::ReportedTracks() const {
  // Overwrite media do not record tracks one by one: a single track from LBA 0 spans the whole
  // capacity.
  if (IsOverwriteProfile(medium_.profile)) {
    if (!medium_.formatted) return {SimTrack{0, static_cast<int32_t>(medium_.capacity), 0, 0, false, false, false, 1}};
    SimTrack whole{0, static_cast<int32_t>(medium_.capacity), 0, 0, false, true, false, 1};
    return {whole};
  }
  std::vector<SimTrack> tracks = medium_.tracks;
  const bool lastOpen = !tracks.empty() && !tracks.back().closed && !tracks.back().reserved;
  // The space after the recorded tracks appears as one more, "invisible" track, so a blank disc
  // still reports where writing starts. While a cue sheet is open its tracks already lay out the
  // session, and none is added.
  if (!medium_.finalized && !lastOpen && !medium_.cueOpen) {
    SimTrack invisible;
    invisible.start = medium_.NextTrackStart();
    invisible.nwa = invisible.start;
    invisible.session = medium_.OpenSession();
    invisible.size = std::max<int32_t>(0, static_cast<int32_t>(medium_.capacity) - invisible.start);
    tracks.push_back(invisible);
  } else if (lastOpen) {
    // An open track without a reserved size can grow to the end of the disc. Just the returned
    // copy is changed.
    tracks.back().size = std::max<int32_t>(0, static_cast<int32_t>(medium_.capacity) - tracks.back().start);
  }
  return tracks;
}

// Returns one past the last readable sector, or 0 if nothing can be read.
int64_t SimDrive::ReadableEnd() const {
  if (IsOverwriteProfile(medium_.profile)) return medium_.formatted ? medium_.capacity : 0;
  int64_t end = 0;
  for (const SimTrack& t : medium_.tracks) {
    // An open track is readable up to its next writable address. A closed one counts in full; on
    // CD that includes the run-out blocks, so 300 data sectors written from LBA 0 and closed as
    // 302 give an end of 302.
    end = std::max<int64_t>(end, (t.closed && !medium_.IsCd()) ? t.start + t.size : t.nwa);
    if (medium_.IsCd() && t.closed) end = std::max<int64_t>(end, t.start + t.size);
  }
  return end;
}

// Takes the larger of the size and the written length, since an open track's size may not be set
// yet. An address in a gap between tracks gives nullptr, unlike in TrackOrPregapAt.
const SimTrack* SimDrive::TrackAt(int64_t lba) const {
  for (const SimTrack& t : medium_.tracks) {
    if (lba >= t.start && lba < t.start + std::max(t.size, t.nwa - t.start)) return &t;
  }
  return nullptr;
}

SimReply SimDrive::ReadCapacity(uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  (void)sense;
  std::vector<uint8_t> reply(8);
  const int64_t end = ReadableEnd();
  // The field holds the last address, not a count, so a 302-sector disc reports 301. With nothing
  // readable it is 0.
  PutBe32(&reply[0], end > 0 ? static_cast<uint32_t>(end - 1) : 0);
  PutBe32(&reply[4], 2048);
  return Reply(data, length, reply);
}

SimReply SimDrive::Read(int64_t lba, uint32_t blocks, bool raw, uint8_t* data, uint32_t length,
                        std::span<uint8_t> sense) {
  const uint32_t unit = raw ? 2352 : 2048;
  if (raw && !medium_.IsCd()) return Fail(sense, 5, 0x64, 0);
  // The product is formed in 64 bits: 0x200000 blocks of 2048 bytes would wrap to 0 in 32 bits and
  // pass the test.
  if (uint64_t{blocks} * unit > length) return Fail(sense, 5, 0x24, 0);
  if (lba < 0 || lba + blocks > ReadableEnd()) return Fail(sense, 5, 0x21, 0);
  std::vector<uint8_t> slot(medium_.SlotSize());
  for (uint32_t i = 0; i < blocks; ++i) {
    // An error part-way leaves the earlier blocks in the buffer, but the reply counts no bytes as
    // transferred.
    if (!ReadSlot(lba + i, slot.data())) return Fail(sense, 3, 0x11, 0);
    uint8_t* out = data + size_t{i} * unit;
    if (!medium_.IsCd()) {
      std::memcpy(out, slot.data(), 2048);
      continue;
    }
    if (raw) {
      std::memcpy(out, slot.data(), 2352);
      continue;
    }
    // Audio sectors have no 2048-byte user area, so a plain read refuses them. READ CD is the way
    // to get at them.
    const SimTrack* track = TrackAt(lba + i);
    if (track != nullptr && track->audio) return Fail(sense, 5, 0x64, 0);
    std::memcpy(out, slot.data() + (slot[15] == 2 ? 24 : 16), 2048);
  }
  return SimReply{0, blocks * unit};
}

// There is no lower bound, so the result relies on the tracks being in ascending order: the first
// one ending after lba wins, and a sector before its start is its pre-gap. With tracks at 0-999
// and from 1150, LBA 1100 gives the second. Past the last track the result is nullptr.
const SimTrack* SimDrive::TrackOrPregapAt(int64_t lba) const {
  for (const SimTrack& t : medium_.tracks) {
    if (lba < int64_t{t.start} + std::max(t.size, t.nwa - t.start)) return &t;
  }
  return nullptr;
}

// Builds the 12-byte Q frame in BCD from the track list. With tracks at 0-999 and from 1150, LBA
// 1100 is track 2, index 0, relative time 00:00:50.
void SimDrive::QFrame(int64_t lba, uint8_t* q) const {
  int number = 0xAA;  // the lead-out, unless a track or its pre-gap holds the sector
  int index = 1;
  int64_t relative = 0;
  bool audio = false;
  int64_t end = 0;
  const std::vector<SimTrack>& tracks = medium_.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    // Declared outside the loop on purpose: after the last track it still holds that track's end,
    // from which the lead-out time is counted.
    end = int64_t{t.start} + std::max(t.size, t.nwa - t.start);
    if (lba >= end) continue;
    number = static_cast<int>(i + 1);
    audio = t.audio;
    // In a pre-gap the relative time counts down to the track's start.
    index = lba >= t.start ? 1 : 0;
    relative = lba >= t.start ? lba - t.start : t.start - lba;
    break;
  }
  if (number == 0xAA) {
    relative = lba - end;
    audio = !tracks.empty() && tracks.back().audio;
  }
  // Control goes in the high half and the address type 1 in the low half, giving 0x41 for data and
  // 0x01 for audio.
  q[0] = static_cast<uint8_t>((audio ? 0x00 : 0x40) | 0x01);
  // The lead-out number 0xAA is a code, not a decimal number, so it must not go through ToBcd.
  q[1] = static_cast<uint8_t>(number == 0xAA ? 0xAA : ToBcd(number));
  q[2] = ToBcd(index);
  // Keeps the minutes within the two digits that BCD can hold.
  const int64_t r = std::clamp<int64_t>(relative, 0, 99 * 4500);
  q[3] = ToBcd(static_cast<int>(r / 4500));
  q[4] = ToBcd(static_cast<int>(r / 75 % 60));
  q[5] = ToBcd(static_cast<int>(r % 75));
  q[6] = 0;
  int minute = 0;
  int second = 0;
  int frame = 0;
  LbaToMsf(static_cast<int32_t>(lba), &minute, &second, &frame);
  q[7] = ToBcd(minute);
  q[8] = ToBcd(second);
  q[9] = ToBcd(frame);
  // Must come last, since the checksum covers the bytes set above.
  StoreCdTextPackCrc(q, 12);
}

SimReply SimDrive::ReadSubChannel(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  // Without this bit the host wants just the 4-byte header, and the format is not checked.
  const bool subQ = (cdb[2] & 0x40) != 0;
  const uint8_t format = cdb[3];
  std::vector<uint8_t> reply(4);
  reply[1] = 0x15;  // no audio status to report
  if (subQ) {
    std::vector<uint8_t> body(format == 1 ? 12 : 20);
    body[0] = format;
    if (format == 1) {
      // The current position: the drive rests at the start of the disc.
      uint8_t q[12];
      QFrame(0, q);
      // The reply has the two halves the other way round from the Q frame, so 0x41 becomes 0x14.
      body[1] = static_cast<uint8_t>((q[0] << 4) | (q[0] >> 4));
      body[2] = 1;
      body[3] = 1;
    } else if (format == 2 || format == 3) {
      // No media catalog number, no ISRC: their valid bits (byte 4 bit 7) stay clear.
      if (format == 3) body[2] = cdb[6];
    } else {
      return Fail(sense, 5, 0x24, 0);
    }
    reply.insert(reply.end(), body.begin(), body.end());
  }
  PutBe16(&reply[2], static_cast<uint16_t>(reply.size() - 4));
  return Reply(data, length, reply);
}

// Each returned block is the chosen main channel data followed by the chosen subchannel data: a
// raw sector with raw P-W takes 2352 + 96 = 2448 bytes. The parameters and the range are checked
// before the first block is copied.
SimReply SimDrive::ReadCd(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  if (cdb.size() < 12) return Fail(sense, 5, 0x24, 0);
  const int64_t lba = static_cast<int32_t>(GetBe32(&cdb[2]));
  const uint32_t blocks = GetBe24(&cdb[6]);
  const uint8_t fields = cdb[9];
  const uint8_t subchannel = cdb[10] & 0x07;
  if (!medium_.IsCd()) return Fail(sense, 5, 0x64, 0);
  // The main channel: nothing, the user data (all of an audio sector), or the whole raw sector
  // (sync to EDC/ECC). A span must not run from audio into data or back.
  const SimTrack* first = TrackOrPregapAt(lba);
  const bool audioSpan = first != nullptr && first->audio;
  // An audio span returns 2352 bytes for any non-zero selection. On data, 0x10 alone means the
  // 2048 user bytes, and other selections get the full raw sector.
  const uint32_t main = fields == 0 ? 0 : (fields == 0x10 && !audioSpan ? 2048 : 2352);
  // Selection 2 is the formatted Q frame in 16 bytes; 1 and 4 are 96-byte raw forms.
  const uint32_t sub = subchannel == 0 ? 0 : (subchannel == 2 ? 16 : 96);
  if (subchannel != 0 && subchannel != 1 && subchannel != 2 && subchannel != 4) return Fail(sense, 5, 0x24, 0);
  const uint32_t unit = main + sub;
  if (unit == 0 || uint64_t{blocks} * unit > length) return Fail(sense, 5, 0x24, 0);
  // The first track's pre-gap, from -150 on, can be read here, whereas Read starts at 0.
  if (lba < -150 || lba + blocks > ReadableEnd()) return Fail(sense, 5, 0x21, 0);
  std::vector<uint8_t> slot(medium_.SlotSize());
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t* out = data + size_t{i} * unit;
    if (!ReadSlot(lba + i, slot.data())) return Fail(sense, 3, 0x11, 0);
    const SimTrack* track = TrackOrPregapAt(lba + i);
    const bool audio = track != nullptr && track->audio;
    // A request for subchannel data alone may cross between audio and data, since the type affects
    // the main channel only.
    if (main != 0 && audio != audioSpan) return Fail(sense, 5, 0x64, 0);
    if (main == 2048) {
      std::memcpy(out, slot.data() + (slot[15] == 2 ? 24 : 16), 2048);
    } else if (main == 2352) {
      std::memcpy(out, slot.data(), 2352);
    }
    if (sub == 0) continue;
    uint8_t q[12];
    QFrame(lba + i, q);
    uint8_t* s = out + main;
    if (subchannel == 2) {
      std::memset(s, 0, 16);
      std::memcpy(s, q, 12);
      continue;
    }
    // Raw P-W: one bit of each channel per byte, Q in bit 6; P is set through a pre-gap. R-W
    // (the CD-TEXT channels) stay empty outside the lead-in.
    std::memset(s, 0, 96);
    // Selection 4 asks for R-W alone, which is the zeros just stored.
    if (subchannel == 4) continue;
    const bool pause = q[2] == 0;
    for (int bit = 0; bit < 96; ++bit) {
      // Bits go out highest first: bit 9 is bit 6 of q[1].
      const bool qBit = (q[bit / 8] >> (7 - bit % 8)) & 1;
      s[bit] = static_cast<uint8_t>((pause ? 0x80 : 0x00) | (qBit ? 0x40 : 0x00));
    }
  }
  return SimReply{0, blocks * unit};
}

// The CDB gives no sector size, so it is derived from the data: 2048 is user data, 2352 a raw CD
// sector and 96 a block of lead-in symbols. Track state is brought up to date here in memory;
// saving it is left to a flush or a close.
SimReply SimDrive::Write(int64_t lba, uint32_t blocks, const uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  if (blocks == 0) return {};
  if (length == 0 || length % blocks != 0) return Fail(sense, 5, 0x24, 0);
  const uint32_t unit = length / blocks;
  if (medium_.finalized) return Fail(sense, 5, 0x2C, 0);
  if (medium_.IsCd()) {
    if (unit == 96 && lba < -150) {
      // Blocks are kept by address until the session closes, so writing one again replaces it.
      // Once 4096 are held, further ones are accepted but not stored.
      for (uint32_t i = 0; i < blocks && leadIn_.size() < 4096; ++i) {
        leadIn_[lba + i].assign(data + size_t{i} * 96, data + size_t{i + 1} * 96);
      }
      return SimReply{0, length};
    }
    if ((unit != 2048 && unit != 2352) || lba < -150) return Fail(sense, 5, 0x24, 0);
  } else if (unit != 2048 || lba < 0) {
    return Fail(sense, 5, 0x24, 0);
  }
  if (lba + blocks > medium_.capacity) return Fail(sense, 5, 0x21, 0);
  if (IsOverwriteProfile(medium_.profile)) {
    // A first write counts as formatting. Without it ReadableEnd would stay at 0 and the new data
    // could not be read back.
    medium_.formatted = true;
  } else if (!medium_.cueOpen) {
    // Sequential recording: the write must land in a reserved track or the open track.
    SimTrack* target = nullptr;
    for (SimTrack& t : medium_.tracks) {
      // A reserved track must hold the whole write, while an open one has no upper limit of its
      // own. If several qualify, the last one is used.
      if (!t.closed && lba >= t.start && (!t.reserved || lba + blocks <= t.start + t.size)) target = &t;
    }
    if (target == nullptr) {
      // A new track may begin only where the drive says the next one starts, and a disc holds at
      // most 99.
      if (lba != medium_.NextTrackStart() || medium_.tracks.size() >= 99) return Fail(sense, 5, 0x21, 2);
      SimTrack open;
      open.start = open.nwa = static_cast<int32_t>(lba);
      open.session = medium_.OpenSession();
      medium_.tracks.push_back(open);
      // Taken after the push_back, which may move the tracks to new memory.
      target = &medium_.tracks.back();
    }
    // The maximum keeps a rewrite of earlier sectors from moving the next writable address back.
    target->nwa = std::max<int32_t>(target->nwa, static_cast<int32_t>(lba + blocks));
  }
  std::vector<uint8_t> slot(medium_.SlotSize());
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint8_t* in = data + size_t{i} * unit;
    // CD slots hold raw sectors, so bare user data has to be wrapped in a mode 1 sector first. Raw
    // sectors are stored as sent.
    if (medium_.IsCd() && unit == 2048) {
      EncodeMode1Sector(static_cast<int32_t>(lba + i), in, slot.data());
    } else {
      std::memcpy(slot.data(), in, unit);
    }
    if (!WriteSlot(lba + i, slot.data())) return Fail(sense, 3, 0x0C, 0);
  }
  if (medium_.cueOpen) {
    for (SimTrack& t : medium_.tracks) {
      // One write can span two tracks, and each advances no further than its own end. With tracks
      // 0-999 and 1000-1999, 20 blocks from 990 set the first to 1000 and the second to 1010.
      if (lba + blocks > t.start && lba < t.start + t.size) t.nwa = std::max<int32_t>(t.nwa, static_cast<int32_t>(std::min<int64_t>(lba + blocks, t.start + t.size)));
    }
  }
  medium_.highWater = std::max<int64_t>(medium_.highWater, lba + blocks);
  return SimReply{0, length};
}

SimReply SimDrive::ReadToc(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  const bool msf = (cdb[1] & 0x02) != 0;
  const uint8_t format = cdb[2] & 0x0F;
  std::vector<uint8_t> reply(4);
  std::vector<SimTrack> closed;
  // Open tracks and the invisible one are left out, so a disc with nothing closed has no TOC to
  // return.
  for (const SimTrack& t : medium_.IsCd() ? medium_.tracks : ReportedTracks()) {
    if (t.closed) closed.push_back(t);
  }
  // Both forms fill four bytes; the MSF form starts with a zero byte.
  auto putAddress = [&](uint8_t* p, int64_t lba) {
    if (msf) {
      p[0] = 0;
      PutMsf(p + 1, lba);
    } else {
      PutBe32(p, static_cast<uint32_t>(lba));
    }
  };
  if (format == 0 || format == 1) {
    if (closed.empty()) return Fail(sense, 5, 0x24, 0);
    if (format == 0) {
      // From the track the command names on (0xAA: only the lead-out).
      const size_t from = cdb[6] == 0 ? 0 : cdb[6] - 1u;
      // 0xAA gives from = 169, beyond the possible 99 tracks, so the loop below adds nothing and
      // the lead-out alone remains.
      if (cdb[6] != 0xAA && from >= closed.size()) return Fail(sense, 5, 0x24, 0);
      for (size_t i = from; i < closed.size(); ++i) {
        uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | (closed[i].audio ? 0x00 : 0x04)), static_cast<uint8_t>(i + 1)};
        putAddress(&d[4], closed[i].start);
        reply.insert(reply.end(), d, d + 8);
      }
      uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | (closed.back().audio ? 0x00 : 0x04)), 0xAA};
      putAddress(&d[4], closed.back().start + closed.back().size);
      reply.insert(reply.end(), d, d + 8);
      reply[2] = 1;
      reply[3] = static_cast<uint8_t>(closed.size());
    } else {
      size_t first = 0;
      for (size_t i = 0; i < closed.size(); ++i) {
        // A track begins a session if the one before it belongs to another. This keeps the first
        // track of the last closed session, which a host needs to find the newest data.
        if (closed[i].session == closed.back().session && (i == 0 || closed[i - 1].session != closed[i].session)) first = i;
      }
      uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | (closed[first].audio ? 0 : 4)), static_cast<uint8_t>(first + 1)};
      putAddress(&d[4], closed[first].start);
      reply.insert(reply.end(), d, d + 8);
      reply[2] = 1;
      reply[3] = static_cast<uint8_t>(closed.back().session + 1);
    }
  } else if (format == 2 && medium_.IsCd()) {
    if (closed.empty()) return Fail(sense, 5, 0x24, 0);
    const int sessions = closed.back().session + 1;
    for (int s = 0; s < sessions; ++s) {
      size_t first = closed.size(), last = 0;
      for (size_t i = 0; i < closed.size(); ++i) {
        if (closed[i].session != s) continue;
        first = std::min(first, i);
        last = i;
      }
      // A session without closed tracks gets no entries.
      if (first == closed.size()) continue;
      const uint8_t discType = medium_.sessionFormat;
      auto add = [&](uint8_t ctl, uint8_t point, uint8_t pm, uint8_t ps, uint8_t pf) {
        const uint8_t d[11] = {static_cast<uint8_t>(s + 1), static_cast<uint8_t>(0x10 | ctl), 0, point, 0, 0, 0, 0, pm, ps, pf};
        reply.insert(reply.end(), d, d + 11);
      };
      const uint8_t ctlFirst = closed[first].audio ? 0 : 4;
      // Points 0xA0, 0xA1 and 0xA2 carry the first track, the last track and the lead-out. The
      // track entries follow, and they rely on a session's tracks being adjacent in the list.
      add(ctlFirst, 0xA0, static_cast<uint8_t>(first + 1), discType, 0);
      add(closed[last].audio ? 0 : 4, 0xA1, static_cast<uint8_t>(last + 1), 0, 0);
      uint8_t leadOut[3];
      PutMsf(leadOut, closed[last].start + closed[last].size);
      add(closed[last].audio ? 0 : 4, 0xA2, leadOut[0], leadOut[1], leadOut[2]);
      for (size_t i = first; i <= last; ++i) {
        uint8_t at[3];
        PutMsf(at, closed[i].start);
        add(closed[i].audio ? 0 : 4, static_cast<uint8_t>(i + 1), at[0], at[1], at[2]);
      }
    }
    reply[2] = 1;
    reply[3] = static_cast<uint8_t>(closed.back().session + 1);
  } else if (format == 4 && (medium_.profile == kCdR || medium_.profile == kCdRw)) {
    reply.resize(28);
    reply[4] = 0x80;
    reply[6] = static_cast<uint8_t>(0x80 | (medium_.profile == kCdRw ? 0x40 : 0x00));
    PutMsf(&reply[8], kCdFirstLeadIn);
    PutMsf(&reply[12], medium_.capacity);
  } else if (format == 5 && medium_.IsCd()) {
    if (medium_.cdTextPacks.empty()) return Fail(sense, 5, 0x24, 0);
    reply.insert(reply.end(), medium_.cdTextPacks.begin(), medium_.cdTextPacks.end());
  } else {
    return Fail(sense, 5, 0x24, 0);
  }
  // The length does not count its own two bytes: two tracks and the lead-out in format 0 give 4 +
  // 24 - 2 = 26.
  PutBe16(&reply[0], static_cast<uint16_t>(reply.size() - 2));
  return Reply(data, length, reply);
}

// Builds the complete feature list first and then picks from it by starting code and request type,
// so a new feature needs just one AddFeature call, placed in ascending code order.
SimReply SimDrive::GetConfiguration(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length) {
  const uint8_t rt = cdb[1] & 0x03;
  const uint16_t start = GetBe16(&cdb[2]);
  // Without a usable disc the profile is "none", and the features that depend on a disc are listed
  // as not current.
  const uint16_t p = (hasMedium_ && !ejected_) ? medium_.profile : uint16_t{kNoProfile};
  const bool cd = IsCdProfile(p);
  const bool bd = IsBdProfile(p);
  const bool dvd = p >= 0x10 && p <= 0x2B;
  // Random writing becomes current after formatting. DVD-RAM is taken as formatted from the start.
  const bool overwrite = IsOverwriteProfile(p) && (medium_.formatted || p == kDvdRam);
  std::vector<uint8_t> features;
  std::vector<uint8_t> profiles;
  for (uint16_t each : {kBdRe, kBdR, kBdRom, kDvdPlusR, kDvdPlusRw, kDvdRwSequential, kDvdRwRestricted, kDvdRam, kDvdR,
                        kDvdRom, kCdRw, kCdR, kCdRom}) {
    const uint8_t entry[4] = {static_cast<uint8_t>(each >> 8), static_cast<uint8_t>(each), static_cast<uint8_t>(each == p ? 1 : 0), 0};
    profiles.insert(profiles.end(), entry, entry + 4);
  }
  AddFeature(features, 0x0000, true, profiles);
  AddFeature(features, 0x0001, true, {0, 0, 0, 2, 0, 0, 0, 0});
  AddFeature(features, 0x0002, true, {0, 0, 0, 0});
  AddFeature(features, 0x0003, true, {0x29, 0, 0, 0});
  AddFeature(features, 0x0010, p != kNoProfile, {0, 0, 8, 0, 0, 16, 0, 0});
  AddFeature(features, 0x001E, cd, {0x03, 0, 0, 0});
  AddFeature(features, 0x001F, dvd, {0x01, 0, 0, 0});
  AddFeature(features, 0x0020, overwrite, {0, 0, 0, 0, 0, 0, 8, 0, 0, 16, 0, 0});
  AddFeature(features, 0x0021, p == kCdR || p == kCdRw || p == kDvdR || p == kDvdRwSequential || p == kBdR,
             {0, 0, 0, 0});
  AddFeature(features, 0x0023, IsErasableProfile(p) && p != kCdRw, {0, 0, 0, 0, 0, 0, 0, 0});
  AddFeature(features, 0x0024, p == kDvdRam || p == kBdRe, {0, 0, 0, 0});
  AddFeature(features, 0x0026, p == kDvdRwRestricted || p == kDvdPlusRw, {0, 0, 0, 0});
  AddFeature(features, 0x002A, p == kDvdPlusRw, {0x01, 0, 0, 0});
  AddFeature(features, 0x002B, p == kDvdPlusR, {0x01, 0, 0, 0});
  AddFeature(features, 0x002C, p == kDvdRwRestricted, {0, 0, 0, 0});
  AddFeature(features, 0x002D, p == kCdR || p == kCdRw, {0x46, 0, 0, 0});
  AddFeature(features, 0x002E, p == kCdR || p == kCdRw, {0x7F, 0, 0xFF, 0xFF});
  AddFeature(features, 0x002F, p == kDvdR || p == kDvdRwSequential || p == kDvdRwRestricted, {0x42, 0, 0, 0});
  AddFeature(features, 0x0040, bd, std::vector<uint8_t>(28, 0));
  AddFeature(features, 0x0041, p == kBdR || p == kBdRe, std::vector<uint8_t>(20, 0));
  AddFeature(features, 0x0106, dvd, {0, 0, 0, 1});
  AddFeature(features, 0x0107, true, {0, 0, 0, 0});
  AddFeature(features, 0x0108, true, AsciiBody(kSimSerialNumber));
  AddFeature(features, 0x010C, true, AsciiBody(kSimFirmwareDate));

  std::vector<uint8_t> reply(8);
  PutBe16(&reply[6], p);
  for (size_t at = 0; at + 4 <= features.size();) {
    const uint16_t code = GetBe16(&features[at]);
    // Steps by the length inside each descriptor: the one for feature 2 has a 4-byte body and
    // takes 8 bytes.
    const size_t size = 4u + features[at + 3];
    const bool current = (features[at + 2] & 0x01) != 0;
    // Request type 2 wants exactly the starting code. The others want that code and those above
    // it: type 0 takes them whether current or not, type 1 only the current ones.
    const bool wanted = rt == 2 ? code == start : (code >= start && (rt == 0 || current));
    if (wanted) reply.insert(reply.end(), features.begin() + static_cast<ptrdiff_t>(at), features.begin() + static_cast<ptrdiff_t>(at + size));
    at += size;
  }
  PutBe32(&reply[0], static_cast<uint32_t>(reply.size() - 4));
  return Reply(data, length, reply);
}

SimReply SimDrive::ReadDiscInformation(uint8_t* data, uint32_t length) {
  std::vector<uint8_t> reply(34);
  PutBe16(&reply[0], 32);
  const std::vector<SimTrack> tracks = ReportedTracks();
  uint8_t status = 0;
  uint8_t state = 0;
  uint32_t sessions = 1;
  uint32_t firstInLast = 1;
  uint32_t lastInLast = 1;
  if (IsOverwriteProfile(medium_.profile)) {
    // Status 3 stands for media outside the blank, incomplete and finalized scheme, which
    // random-write discs are once formatted.
    status = (medium_.formatted || medium_.profile == kDvdRam) ? 3 : 0;
  } else {
    if (medium_.finalized) {
      status = 2;
      state = 3;
    } else if (!medium_.tracks.empty() || medium_.closedSessions > 0) {
      status = 1;
    }
    // On a finalized disc no session is open any more, so the last closed one is described,
    // counted from 0.
    const int32_t lastSession = medium_.finalized ? std::max(0, medium_.closedSessions - 1) : medium_.OpenSession();
    sessions = static_cast<uint32_t>(lastSession + 1);
    firstInLast = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].session != lastSession) continue;
      if (firstInLast == 0) firstInLast = static_cast<uint32_t>(i + 1);
      lastInLast = static_cast<uint32_t>(i + 1);
      // The invisible track lies beyond medium_.tracks and does not count, so a session with
      // nothing recorded keeps state 0, empty.
      if (!medium_.finalized && i < medium_.tracks.size()) state = 1;
    }
    if (firstInLast == 0) firstInLast = lastInLast = static_cast<uint32_t>(tracks.size());
  }
  // Status fills bits 0-1, session state bits 2-3 and erasable bit 4. A CD-RW with an open track
  // gives 0x10 | 0x04 | 0x01 = 0x15.
  reply[2] = static_cast<uint8_t>((IsErasableProfile(medium_.profile) ? 0x10 : 0) | (state << 2) | status);
  reply[3] = 1;
  reply[4] = static_cast<uint8_t>(sessions);
  reply[5] = static_cast<uint8_t>(firstInLast);
  reply[6] = static_cast<uint8_t>(lastInLast);
  reply[7] = static_cast<uint8_t>(0x20 | medium_.backgroundFormat);
  reply[8] = medium_.sessionFormat;
  // The high bytes of the three counts sit apart from the low bytes in 4 to 6.
  reply[9] = static_cast<uint8_t>(sessions >> 8);
  reply[10] = static_cast<uint8_t>(firstInLast >> 8);
  reply[11] = static_cast<uint8_t>(lastInLast >> 8);
  // An open CD reports where the next lead-in and the last possible lead-out lie. On a finalized
  // one, 0xFF says there is no such place.
  if (medium_.IsCd() && !medium_.finalized) {
    PutMsf(&reply[17], medium_.NextLeadInStart());
    PutMsf(&reply[21], medium_.capacity);
  } else if (medium_.IsCd()) {
    std::memset(&reply[16], 0xFF, 8);
  }
  return Reply(data, length, reply);
}

SimReply SimDrive::ReadTrackInformation(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length,
                                        std::span<uint8_t> sense) {
  const uint8_t type = cdb[1] & 0x03;
  const uint32_t address = GetBe32(&cdb[2]);
  const std::vector<SimTrack> tracks = ReportedTracks();
  if (tracks.empty()) return Fail(sense, 5, 0x24, 0);
  // One past the end means "not found", which the check after the three searches turns into an
  // error.
  size_t index = tracks.size();
  if (type == 0) {
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (static_cast<int64_t>(address) >= tracks[i].start && static_cast<int64_t>(address) < tracks[i].start + tracks[i].size) index = i;
    }
  } else if (type == 1) {
    // 0xFF asks for the track that can still be written, which ReportedTracks puts last. A
    // finalized disc has none.
    if (address == 0xFF) {
      if (medium_.finalized && !IsOverwriteProfile(medium_.profile)) return Fail(sense, 5, 0x24, 0);
      index = tracks.size() - 1;
    } else if (address >= 1 && address <= tracks.size()) {
      index = address - 1;
    }
  } else if (type == 2) {
    for (size_t i = 0; i < tracks.size(); ++i) {
      // Stops at the first match, as a session is described by its first track.
      if (static_cast<uint32_t>(tracks[i].session) + 1 == address) {
        index = i;
        break;
      }
    }
  }
  if (index >= tracks.size()) return Fail(sense, 5, 0x24, 0);
  const SimTrack& t = tracks[index];
  const bool invisible = index >= medium_.tracks.size() && !IsOverwriteProfile(medium_.profile);
  const bool open = !t.closed && !medium_.finalized;
  std::vector<uint8_t> reply(48);
  PutBe16(&reply[0], 46);
  reply[2] = static_cast<uint8_t>(index + 1);
  reply[3] = static_cast<uint8_t>(t.session + 1);
  reply[5] = static_cast<uint8_t>(t.audio ? 0x00 : 0x04);
  reply[6] = static_cast<uint8_t>((invisible ? 0x40 : 0x00) | (t.reserved ? 0x80 : 0x00) | (t.audio ? 0x0F : t.dataMode));
  if (IsOverwriteProfile(medium_.profile)) reply[6] = 0x01;
  const int32_t nwa = IsOverwriteProfile(medium_.profile) ? 0 : std::max(t.nwa, t.start);
  // A reserved track at 1000 with 500 blocks, written up to 1200, has 300 free. A closed track has
  // none.
  const int32_t freeBlocks = IsOverwriteProfile(medium_.profile) ? t.size : (open ? std::max(0, t.start + t.size - nwa) : 0);
  reply[7] = static_cast<uint8_t>(open || IsOverwriteProfile(medium_.profile) ? 0x01 : 0x00);
  PutBe32(&reply[8], static_cast<uint32_t>(t.start));
  PutBe32(&reply[12], static_cast<uint32_t>(nwa));
  PutBe32(&reply[16], static_cast<uint32_t>(freeBlocks));
  PutBe32(&reply[20], 16);
  const int32_t size = (t.closed || t.reserved || IsOverwriteProfile(medium_.profile)) ? t.size
                       : invisible ? t.size : std::max<int32_t>(t.size, t.nwa - t.start);
  PutBe32(&reply[24], static_cast<uint32_t>(size));
  // The last recorded address is one before the next writable one. The maximum keeps it from
  // falling before the start while the track is empty.
  PutBe32(&reply[28], static_cast<uint32_t>(std::max(t.start, nwa - 1)));
  return Reply(data, length, reply);
}

// Places a track of fixed size after the recorded ones. The reservation is held in memory until a
// flush, a close or Save stores it. Overwrite media have no use for it and just accept the
// command.
SimReply SimDrive::ReserveTrack(uint32_t blocks, std::span<uint8_t> sense) {
  if (IsOverwriteProfile(medium_.profile)) return {};
  if (medium_.IsCd() || medium_.finalized || blocks == 0) return Fail(sense, 5, 0x2C, 0);
  // An open track without a reservation has no fixed end, so nothing can be placed after it.
  if (!medium_.tracks.empty() && !medium_.tracks.back().closed && !medium_.tracks.back().reserved) {
    return Fail(sense, 5, 0x2C, 0);
  }
  SimTrack t;
  t.start = t.nwa = medium_.NextTrackStart();
  // Added in 64 bits so that a huge block count cannot wrap round and seem to fit.
  if (uint64_t{static_cast<uint32_t>(t.start)} + blocks > medium_.capacity || medium_.tracks.size() >= 99) {
    return Fail(sense, 5, 0x21, 0);
  }
  t.size = static_cast<int32_t>(blocks);
  t.reserved = true;
  t.session = medium_.OpenSession();
  medium_.tracks.push_back(t);
  return {};
}

// Page 0x3F returns both pages. The page control bits are masked away, so current, default and
// changeable requests get the same values. No disc is needed.
SimReply SimDrive::ModeSense(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  const uint8_t page = cdb[2] & 0x3F;
  std::vector<uint8_t> reply(8);
  if (page == 0x05 || page == 0x3F) {
    std::vector<uint8_t> p(52);
    p[0] = 0x05;
    p[1] = 50;
    p[2] = static_cast<uint8_t>(0x40 | medium_.writeType);
    p[3] = static_cast<uint8_t>((medium_.multisession << 6) | 0x04);
    p[4] = medium_.dataBlockType;
    p[5] = 16;
    p[8] = medium_.sessionFormat;
    PutBe32(&p[10], 16);
    PutBe16(&p[14], 150);
    reply.insert(reply.end(), p.begin(), p.end());
  }
  if (page == 0x2A || page == 0x3F) {
    const Speeds speeds = WriteSpeeds(medium_.profile);
    std::vector<uint8_t> p(32 + 4 * 3);
    p[0] = 0x2A;
    p[1] = static_cast<uint8_t>(p.size() - 2);
    p[2] = 0x3B;  // reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
    p[3] = 0x33;  // writes CD-R, CD-RW, DVD-R, DVD-RAM
    p[4] = 0x70;
    p[5] = 0x03;
    p[6] = 0x29;
    PutBe16(&p[12], 4096);
    PutBe16(&p[18], static_cast<uint16_t>(speeds.descriptors[0]));
    const uint32_t current = medium_.currentWriteSpeed ? medium_.currentWriteSpeed : speeds.descriptors[0];
    PutBe16(&p[28], static_cast<uint16_t>(std::min<uint32_t>(current, 0xFFFF)));
    PutBe16(&p[30], 3);
    // A descriptor has 4 bytes with the speed in the last two, so the second speed goes to offset
    // 38.
    for (int i = 0; i < 3; ++i) PutBe16(&p[32 + 4 * i + 2], static_cast<uint16_t>(speeds.descriptors[i]));
    reply.insert(reply.end(), p.begin(), p.end());
  }
  // Still just the header means that neither page was asked for.
  if (reply.size() == 8) return Fail(sense, 5, 0x24, 0);
  PutBe16(&reply[0], static_cast<uint16_t>(reply.size() - 2));
  return Reply(data, length, reply);
}

// Stores the write parameters that steer later commands: write type 2 is needed for a cue sheet,
// and multisession 0 makes closing a session finalize the disc. The type is checked before the
// first field changes.
SimReply SimDrive::ModeSelect(const uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  if (length < 8) return Fail(sense, 5, 0x1A, 0);
  // The page follows the 8-byte header and any block descriptors, whose total length is in bytes 6
  // and 7.
  const uint32_t at = 8u + GetBe16(&data[6]);
  if (at + 10 > length) return Fail(sense, 5, 0x26, 0);
  const uint8_t* p = data + at;
  // Other pages are accepted without effect.
  if ((p[0] & 0x3F) != 0x05) return {};
  const uint8_t writeType = p[2] & 0x0F;
  if (writeType > 4) return Fail(sense, 5, 0x26, 0);
  medium_.writeType = writeType;
  medium_.multisession = static_cast<uint8_t>(p[3] >> 6);
  medium_.dataBlockType = p[4] & 0x0F;
  medium_.sessionFormat = p[8];
  return {};
}

// Reads the sheet into marks, checks them, builds the tracks in a local list and changes the
// medium only at the end, so a refused sheet leaves the disc as it was.
SimReply SimDrive::SendCueSheet(const uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  if (!medium_.IsCd() || medium_.writeType != 2 || length % 8 != 0 || length == 0) return Fail(sense, 5, 0x2C, 0);
  // A first session on a blank disc, or a further one behind the closed sessions of an open disc.
  const bool firstSession = medium_.closedSessions == 0;
  if (medium_.finalized || medium_.cueOpen || (firstSession && !medium_.tracks.empty())) return Fail(sense, 5, 0x2C, 0);
  for (const SimTrack& t : medium_.tracks) {
    if (!t.closed) return Fail(sense, 5, 0x2C, 0);
  }
  // One track as the sheet gives it. INT64_MIN means "not given", because negative addresses are
  // real: a first pre-gap usually starts at -150.
  struct Mark {
    int tno;
    int64_t index0 = INT64_MIN;
    int64_t index1 = INT64_MIN;
    bool audio = false;
    uint8_t mode = 1;
  };
  std::vector<Mark> marks;
  int64_t leadOut = -1;
  for (uint32_t at = 0; at < length; at += 8) {
    const uint8_t* e = data + at;
    // Entries with another address type, such as a catalog number, carry no position.
    if ((e[0] & 0x0F) != 1) continue;
    const uint8_t tno = e[1];
    const int64_t lba = MsfToLba(e[5], e[6], e[7]);
    if (tno == 0xAA) {
      leadOut = lba;
    } else if (tno >= 1 && tno <= 99) {
      if (marks.empty() || marks.back().tno != tno) {
        // Track numbers must rise by exactly one, since a track's place in the list stands for its
        // number.
        if (!marks.empty() && tno != marks.back().tno + 1) return Fail(sense, 5, 0x24, 0);
        marks.push_back(Mark{tno});
      }
      Mark& m = marks.back();
      m.audio = (e[0] & 0x40) == 0;
      m.mode = (e[3] & 0xF0) == 0x20 ? 2 : 1;
      if (e[2] == 0) m.index0 = lba;
      else if (e[2] == 1) m.index1 = lba;
    }
  }
  if (marks.empty() || leadOut <= 0 || leadOut > medium_.capacity) return Fail(sense, 5, 0x24, 0);
  // Track numbers go on from the earlier sessions; the session's data starts where the drive
  // says the next track starts.
  if (marks.front().tno != static_cast<int>(medium_.tracks.size()) + 1 || medium_.tracks.size() + marks.size() > 99) {
    return Fail(sense, 5, 0x24, 0);
  }
  if (!firstSession && marks.front().index1 != medium_.NextTrackStart()) return Fail(sense, 5, 0x21, 2);
  std::vector<SimTrack> tracks;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].index1 == INT64_MIN) return Fail(sense, 5, 0x24, 0);
    // A track ends where the next one's pre-gap starts, or at its index 1 if it has none. With
    // track 1 at 0 and track 2 at 2850 (index 0) and 3000 (index 1), track 1 has 2850 sectors. The
    // gap lies in neither range, and TrackOrPregapAt assigns it to track 2.
    const int64_t end = i + 1 < marks.size()
                            ? (marks[i + 1].index0 != INT64_MIN ? marks[i + 1].index0 : marks[i + 1].index1)
                            : leadOut;
    if (end <= marks[i].index1) return Fail(sense, 5, 0x24, 0);
    SimTrack t;
    t.start = static_cast<int32_t>(marks[i].index1);
    t.size = static_cast<int32_t>(end - marks[i].index1);
    t.nwa = t.start;
    t.audio = marks[i].audio;
    t.dataMode = marks[i].mode;
    t.reserved = true;
    t.session = medium_.OpenSession();
    tracks.push_back(t);
  }
  medium_.cueSheet.assign(data, data + length);
  medium_.tracks.insert(medium_.tracks.end(), tracks.begin(), tracks.end());
  medium_.cueOpen = true;
  // Lead-in blocks received before the sheet are dropped, so CD-TEXT has to be sent after it.
  leadIn_.clear();
  return {};
}

// Turns the stored lead-in symbols back into 18-byte CD-TEXT packs. Each pack was sent as 24
// symbols of six useful bits.
void SimDrive::DecodeLeadInText() {
  medium_.cdTextPacks.clear();
  std::vector<uint8_t> symbols;
  for (const auto& [lba, block] : leadIn_) symbols.insert(symbols.end(), block.begin(), block.end());
  std::vector<uint8_t> first;
  for (size_t at = 0; at + 24 <= symbols.size() && medium_.cdTextPacks.size() < 256 * 18; at += 24) {
    uint8_t pack[18];
    for (int g = 0; g < 6; ++g) {
      const uint8_t* s = &symbols[at + 4 * g];
      // Four symbols make three bytes: 0x20, 0, 0, 0 gives 0x800000, so the first byte is 0x80.
      const uint32_t bits = (uint32_t{s[0] & 0x3Fu} << 18) | (uint32_t{s[1] & 0x3Fu} << 12) |
                            (uint32_t{s[2] & 0x3Fu} << 6) | (s[3] & 0x3Fu);
      pack[3 * g] = static_cast<uint8_t>(bits >> 16);
      pack[3 * g + 1] = static_cast<uint8_t>(bits >> 8);
      pack[3 * g + 2] = static_cast<uint8_t>(bits);
    }
    // Pack types run from 0x80 to 0x8F; anything else ends the text.
    if (pack[0] < 0x80 || pack[0] > 0x8F) break;
    if (first.empty()) {
      // A lead-in repeats its packs over and over. Meeting the first one again means that one full
      // round has been collected.
      first.assign(pack, pack + 18);
    } else if (std::equal(first.begin(), first.end(), pack)) {
      break;
    }
    medium_.cdTextPacks.insert(medium_.cdTextPacks.end(), pack, pack + 18);
  }
  leadIn_.clear();
}

// Ends a session laid out by a cue sheet. The tracks keep the sizes from the sheet, whatever was
// written to them. The callers save the result.
void SimDrive::CloseCdSession() {
  for (SimTrack& t : medium_.tracks) {
    if (t.closed) continue;
    t.closed = true;
    t.reserved = false;
    t.session = medium_.closedSessions;
  }
  // CD-TEXT lives in the lead-in of the first session only.
  if (medium_.closedSessions == 0) DecodeLeadInText();
  leadIn_.clear();
  // Raised after the tracks have been given their session number and the CD-TEXT check has been
  // made, as both need the old count.
  ++medium_.closedSessions;
  medium_.finalized = medium_.multisession == 0;
  medium_.cueOpen = false;
}

// 300 written data sectors become 302. An empty track stays at 0, which lets the callers remove
// it.
int32_t SimDrive::ClosedTrackSize(const SimTrack& t) const {
  // A CD data track written track-at-once ends with two run-out blocks that the drive adds.
  const int32_t written = t.nwa - t.start;
  return medium_.IsCd() && !t.audio && written > 0 ? written + 2 : written;
}

// Closes the tracks of the open session. Reserved ones keep their reserved size, and others get
// the length actually written. It changes memory only, and both callers go on to StoreMedium.
void SimDrive::CloseSession(bool finalize) {
  for (SimTrack& t : medium_.tracks) {
    if (t.session != medium_.closedSessions) continue;
    if (!t.closed && !t.reserved) t.size = ClosedTrackSize(t);
    t.closed = true;
  }
  // Drops tracks that received no data, so they do not take a track number.
  medium_.tracks.erase(std::remove_if(medium_.tracks.begin(), medium_.tracks.end(),
                                      [](const SimTrack& t) { return t.size <= 0; }),
                       medium_.tracks.end());
  ++medium_.closedSessions;
  medium_.finalized = finalize;
}

// Besides flushing, this is where a disc-at-once or cue sheet recording ends by itself. A flush
// before the last track is full leaves the session open.
SimReply SimDrive::SynchronizeCache(std::span<uint8_t> sense) {
  if (medium_.IsCd() && medium_.cueOpen && !medium_.finalized) {
    const SimTrack& last = medium_.tracks.back();
    if (last.nwa >= last.start + last.size) CloseCdSession();
  } else if (!medium_.IsCd() && medium_.writeType == 2 && !IsOverwriteProfile(medium_.profile) &&
             !medium_.tracks.empty()) {
    // Disc-at-once: the drive closes the session once the reserved track is full.
    SimTrack& t = medium_.tracks.back();
    if (t.reserved && !t.closed && t.nwa >= t.start + t.size) CloseSession(medium_.multisession == 0);
  }
  // The sectors are flushed before the medium state is saved, so the saved track list does not run
  // ahead of the data.
  if (storeFd_ >= 0 && ::fdatasync(storeFd_) != 0) return Fail(sense, 3, 0x0C, 0);
  return StoreMedium(sense);
}

// If saving fails, the last stored state is loaded back, so that the drive does not go on with
// changes it has reported as failed. If that fails too, memory stays as it is.
SimReply SimDrive::StoreMedium(std::span<uint8_t> sense) {
  if (SaveMedium(folder_, medium_)) return {};
  SimMedium stored;
  if (LoadMedium(folder_, &stored)) medium_ = std::move(stored);
  return Fail(sense, 3, 0x0C, 0);
}

SimReply SimDrive::CloseTrackSession(std::span<const uint8_t> cdb, std::span<uint8_t> sense) {
  const uint8_t function = cdb[2] & 0x07;
  if (IsOverwriteProfile(medium_.profile)) {
    // Overwrite media have no session to close; a formatted one just reports its background format
    // as complete.
    if (function == 2 || function == 3) medium_.backgroundFormat = medium_.formatted ? 3 : 0;
    return {};
  }
  if (medium_.finalized) return Fail(sense, 5, 0x2C, 0);
  // An open cue sheet session is closed as a whole, whichever function was asked for.
  if (medium_.IsCd() && medium_.cueOpen) {
    CloseCdSession();
  } else if (function == 1) {
    const uint16_t number = GetBe16(&cdb[4]);
    for (size_t i = 0; i < medium_.tracks.size(); ++i) {
      SimTrack& t = medium_.tracks[i];
      // Numbers 0 and 0xFF close each open track. Other numbers count from 1, which is why the
      // empty tracks are removed only after the loop.
      if (t.closed || (number != 0 && number != 0xFF && i + 1 != number)) continue;
      if (!t.reserved) t.size = ClosedTrackSize(t);
      t.closed = true;
    }
    medium_.tracks.erase(std::remove_if(medium_.tracks.begin(), medium_.tracks.end(),
                                        [](const SimTrack& t) { return t.closed && t.size <= 0; }),
                         medium_.tracks.end());
  } else if (function == 2 || function == 3) {
    // CD and DVD-R take the multisession field of the write parameters: 0 closes the disc too.
    const bool byWriteParameters = medium_.IsCd() || medium_.profile == kDvdR || medium_.profile == kDvdRwSequential;
    CloseSession(byWriteParameters ? medium_.multisession == 0 : false);
  } else if (function == 5 || function == 6) {
    // These two functions finalize the disc regardless of the write parameters.
    CloseSession(true);
  } else {
    return Fail(sense, 5, 0x24, 0);
  }
  return StoreMedium(sense);
}

SimReply SimDrive::Blank(std::span<uint8_t> sense) {
  if (medium_.profile != kCdRw && medium_.profile != kDvdRwSequential && medium_.profile != kDvdRwRestricted) {
    return Fail(sense, 5, 0x24, 0);
  }
  // A DVD-RW in restricted overwrite mode comes back as sequential, the reverse of what FormatUnit
  // does.
  const uint16_t profile = medium_.profile == kCdRw ? uint16_t{kCdRw} : uint16_t{kDvdRwSequential};
  medium_ = MakeBlankMedium(profile);
  leadIn_.clear();
  WipeStore();
  return StoreMedium(sense);
}

// Expects a 4-byte header followed by one 8-byte descriptor: block count, then the format type in
// the upper six bits of byte 8, so 0x98 means type 0x26. The type must suit the profile, or
// nothing is changed.
SimReply SimDrive::FormatUnit(const uint8_t* data, uint32_t length, std::span<uint8_t> sense) {
  if (length < 12) return Fail(sense, 5, 0x26, 0);
  const uint32_t blocks = GetBe32(&data[4]);
  const uint8_t type = data[8] >> 2;
  switch (medium_.profile) {
    case kDvdPlusRw:
      if (type != 0x26) return Fail(sense, 5, 0x26, 0);
      break;
    case kDvdRwSequential:
    case kDvdRwRestricted:
      if (type != 0x00 && type != 0x10 && type != 0x13 && type != 0x15) return Fail(sense, 5, 0x26, 0);
      // Growing the last session (0x13) applies to restricted overwrite only.
      if (type == 0x13 && medium_.profile == kDvdRwSequential) return Fail(sense, 5, 0x26, 0);
      // Formatting a sequential DVD-RW turns it into a restricted overwrite disc and erases it.
      // One already in that mode keeps its sectors.
      if (medium_.profile == kDvdRwSequential) {
        medium_ = MakeBlankMedium(kDvdRwRestricted);
        WipeStore();
      }
      break;
    case kBdRe:
      if (type != 0x30 && type != 0x31) return Fail(sense, 5, 0x26, 0);
      // A count of 0 or 0xFFFFFFFF, or one above the normal disc size, leaves the capacity as it
      // is.
      if (blocks != 0 && blocks != 0xFFFFFFFFu && blocks <= DefaultCapacity(kBdRe)) medium_.capacity = blocks;
      break;
    case kDvdRam:
      if (type != 0x00) return Fail(sense, 5, 0x26, 0);
      break;
    default:
      return Fail(sense, 5, 0x24, 0);
  }
  medium_.formatted = true;
  // DVD+RW formats in the background on a real drive; here it is reported as complete straight
  // away.
  medium_.backgroundFormat = medium_.profile == kDvdPlusRw ? 3 : 0;
  return StoreMedium(sense);
}

SimReply SimDrive::ReadFormatCapacities(uint8_t* data, uint32_t length) {
  std::vector<uint8_t> reply(4);
  auto add = [&](uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
    uint8_t d[8];
    PutBe32(d, blocks);
    d[4] = typeByte;
    PutBe24(&d[5], parameter);
    reply.insert(reply.end(), d, d + 8);
  };
  const uint32_t capacity = medium_.capacity;
  // Write-once discs are not formatted, so they count as such once something is recorded.
  const bool formattedNow = medium_.formatted || (!IsErasableProfile(medium_.profile) && !medium_.IsBlank());
  add(capacity, formattedNow ? 0x02 : 0x01, 2048);
  switch (medium_.profile) {
    case kDvdPlusRw: add(capacity, 0x26 << 2, 0); break;
    case kDvdRwSequential:
    case kDvdRwRestricted:
      add(capacity, 0x00 << 2, 16);
      add(capacity, 0x13 << 2, 16);
      add(capacity, 0x15 << 2, 16);
      break;
    case kBdRe: {
      // A medium made smaller than usual (for quick tests) keeps its size when formatted.
      const uint32_t full = std::min(capacity, DefaultCapacity(kBdRe));
      add(full, 0x30 << 2, 0);
      // Offers a second, smaller size with more spare area: 262144 blocks less, or an eighth on a
      // small disc. 80000 blocks give 70000.
      add(full - std::min<uint32_t>(262144, full / 8), 0x30 << 2, 0);
      break;
    }
    case kDvdRam: add(capacity, 0x00 << 2, 2048); break;
    default: break;
  }
  reply[3] = static_cast<uint8_t>(reply.size() - 4);
  return Reply(data, length, reply);
}

SimReply SimDrive::GetPerformance(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length) {
  const uint8_t type = cdb[10];
  const uint16_t maximum = GetBe16(&cdb[8]);
  const Speeds speeds = WriteSpeeds(medium_.profile);
  // The header counts every descriptor the drive has; only `maximum` of them are sent.
  std::vector<uint8_t> reply(8);
  for (int i = 0; i < 3; ++i) {
    uint8_t d[16] = {};
    // Type 3 lists the three write speeds and type 0 gives one descriptor for the current speed.
    // Other types get the bare header.
    if (type == 3) {
      PutBe32(&d[4], medium_.capacity - 1);
      PutBe32(&d[8], speeds.descriptors[i]);
      PutBe32(&d[12], speeds.descriptors[i]);
    } else if (type == 0 && i == 0) {
      const uint32_t current = medium_.currentWriteSpeed ? medium_.currentWriteSpeed : speeds.descriptors[0];
      PutBe32(&d[4], current);
      PutBe32(&d[8], medium_.capacity - 1);
      PutBe32(&d[12], current);
    } else {
      break;
    }
    reply.insert(reply.end(), d, d + 16);
  }
  // Set before the cut below: a type 3 request for one descriptor gets 24 bytes, while the length
  // says 8 + 48 - 4 = 52.
  PutBe32(&reply[0], static_cast<uint32_t>(reply.size() - 4));
  reply.resize(std::min<size_t>(reply.size(), 8 + size_t{maximum} * 16));
  return Reply(data, length, reply);
}

SimReply SimDrive::ReadDiscStructure(std::span<const uint8_t> cdb, uint8_t* data, uint32_t length,
                                     std::span<uint8_t> sense) {
  const uint8_t mediaType = cdb[1] & 0x0F;
  const uint8_t format = cdb[7];
  // Only the physical format (DVD) and disc information (BD), both format 0, are offered.
  if (format != 0) return Fail(sense, 5, 0x24, 0);
  if (mediaType == 0 && DvdBookType(medium_.profile) != 0xFF) {
    std::vector<uint8_t> reply(4 + 2048);
    // The length leaves out its own two bytes: 2052 - 2 = 2050.
    PutBe16(&reply[0], 2050);
    reply[4] = static_cast<uint8_t>(DvdBookType(medium_.profile) << 4);
    reply[5] = 0x0F;
    // Addresses here are physical sector numbers, and the DVD data area starts at 0x030000. The
    // last sector is therefore that start plus the capacity, minus one.
    PutBe24(&reply[9], 0x030000);
    PutBe24(&reply[13], 0x030000 + medium_.capacity - 1);
    return Reply(data, length, reply);
  }
  if (mediaType == 1 && IsBdProfile(medium_.profile)) {
    std::vector<uint8_t> reply(4 + 112);
    PutBe16(&reply[0], 114);
    reply[4] = 'D';
    reply[5] = 'I';
    reply[12] = 'B';
    reply[13] = 'D';
    reply[14] = medium_.profile == kBdRe ? 'W' : (medium_.profile == kBdR ? 'R' : 'O');
    reply[16] = 0x11;
    return Reply(data, length, reply);
  }
  // Reached when the requested media type does not match the loaded disc, for example a BD request
  // on a DVD.
  return Fail(sense, 5, 0x30, 0x02);
}

}  // namespace devices::sim
