/*
 * Answers questions about a medium's profile and addresses, and keeps its state in the drive
 * folder between runs. The address methods derive everything from the track list and the count of
 * closed sessions, so those two must change together. Saving turns the state into lines of a key
 * and its values, plus two binary files; loading reads the same keys back, so a field added to one
 * side needs its counterpart on the other. Sector contents are not handled here, only the path of
 * their store and the offsets in it.
 */
#include "devices/sim/sim_medium.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace devices::sim {

bool IsCdProfile(uint16_t p) { return p == kCdRom || p == kCdR || p == kCdRw; }
// A range and not a list, so 0x0042 counts as BD although it has no entry in the name table.
bool IsBdProfile(uint16_t p) { return p >= 0x0040 && p <= 0x0043; }
bool IsOverwriteProfile(uint16_t p) { return p == kDvdPlusRw || p == kDvdRam || p == kDvdRwRestricted || p == kBdRe; }
bool IsErasableProfile(uint16_t p) {
  return p == kCdRw || p == kDvdRwRestricted || p == kDvdRwSequential || p == kDvdPlusRw || p == kDvdRam || p == kBdRe;
}

namespace {
struct NamedProfile {
  uint16_t profile;
  const char* name;
};
// Used in both directions, and the names are what the state file stores. A name must stay a single
// word, since loading reads it up to the next space, and renaming one makes folders saved earlier
// load with no profile.
constexpr NamedProfile kNames[] = {
    {kCdRom, "CD-ROM"},   {kCdR, "CD-R"},         {kCdRw, "CD-RW"},
    {kDvdRom, "DVD-ROM"}, {kDvdR, "DVD-R"},       {kDvdRam, "DVD-RAM"},
    {kDvdRwRestricted, "DVD-RW-RO"}, {kDvdRwSequential, "DVD-RW"}, {kDvdPlusRw, "DVD+RW"},
    {kDvdPlusR, "DVD+R"}, {kBdRom, "BD-ROM"},     {kBdR, "BD-R"},   {kBdRe, "BD-RE"},
};
}  // namespace

uint16_t ProfileFromName(const std::string& name) {
  for (const auto& n : kNames) {
    if (name == n.name) return n.profile;
  }
  return kNoProfile;
}

std::string ProfileName(uint16_t profile) {
  for (const auto& n : kNames) {
    if (profile == n.profile) return n.name;
  }
  // This word is not in the table, so reading it back gives kNoProfile again.
  return "none";
}

uint32_t DefaultCapacity(uint16_t profile) {
  if (IsCdProfile(profile)) return 359849;  // 79:59:74, an 80-minute disc
  if (IsBdProfile(profile)) return 12219392;
  if (profile == kDvdRam) return 2236704;
  if (profile == kNoProfile) return 0;
  // What is left here are the DVD profiles other than DVD-RAM, and any number not known above.
  return 2295104;
}

int64_t SimMedium::SlotOffset(int64_t lba) const {
  // The 150 sectors before LBA 0 are stored on a CD, so LBA -150 has offset 0, LBA 0 has 150 *
  // 2352 = 352800, and LBA -151 is refused with -1.
  const int64_t slot = IsCd() ? lba + 150 : lba;
  return slot < 0 ? -1 : slot * SlotSize();
}

int32_t SimMedium::NextTrackStart() const {
  if (tracks.empty()) return 0;
  const SimTrack& last = tracks.back();
  const int32_t end = last.start + last.size;
  // Sessions count from 0, so a last track whose session number is below the closed count lies in
  // a closed session. With one closed session ending at 10000 the lead-in starts at 16750 and the
  // track at 21400. While the session is still open the next track follows directly.
  if (IsCd() && last.session < closedSessions) return NextLeadInStart() + 4500 + 150;
  return end;
}

int32_t SimMedium::NextLeadInStart() const {
  if (tracks.empty() || closedSessions == 0) return kCdFirstLeadIn;
  const SimTrack& last = tracks.back();
  // The lead-out is longer after the first session alone: a track end of 30000 gives 36750 with
  // one closed session and 32250 with two.
  return last.start + last.size + (closedSessions == 1 ? 6750 : 2250);
}

bool SimMedium::IsBlank() const {
  // Overwrite media are judged by formatting alone, whatever their track list holds.
  if (IsOverwriteProfile(profile)) return !formatted;
  return tracks.empty() && closedSessions == 0 && !cueOpen;
}

SimMedium MakeBlankMedium(uint16_t profile) {
  SimMedium m;
  m.profile = profile;
  m.capacity = DefaultCapacity(profile);
  // DVD-RAM needs no formatting before use, so a fresh one does not count as blank; the other
  // overwrite media start unformatted.
  if (profile == kDvdRam) m.formatted = true;
  return m;
}

std::string SectorStorePath(const std::string& folder) { return folder + "/sectors.bin"; }

namespace {

// The whole of `bytes` written to `temporary`, flushed to the disk and closed, each step checked:
// a full disk shows here and not later as a short file under the final name.
bool WriteWholeFile(const std::string& temporary, std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = true;
  // A write may take only part of the bytes, so the loop goes on from where it stopped. An
  // interrupted call is repeated, while any other error or a count of 0 ends it. Empty input skips
  // the loop and still leaves an empty file, which is how an old cue sheet gets replaced by none.
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  // The close comes first in the expression so that it runs even after a failed write; the other
  // way round the descriptor would leak.
  written = ::close(fd) == 0 && written;
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string MediumText(const SimMedium& m) {
  std::ostringstream out;
  // The one-byte fields are widened to int because a stream would print them as characters.
  out << "profile " << ProfileName(m.profile) << "\n"
      << "capacity " << m.capacity << "\n"
      << "formatted " << (m.formatted ? 1 : 0) << "\n"
      << "background_format " << int{m.backgroundFormat} << "\n"
      << "finalized " << (m.finalized ? 1 : 0) << "\n"
      << "closed_sessions " << m.closedSessions << "\n"
      << "high_water " << m.highWater << "\n"
      << "write_parameters " << int{m.writeType} << ' ' << int{m.multisession} << ' ' << int{m.dataBlockType} << ' '
      << int{m.sessionFormat} << "\n"
      << "write_speed " << m.currentWriteSpeed << "\n"
      << "cue_open " << (m.cueOpen ? 1 : 0) << "\n";
  for (const SimTrack& t : m.tracks) {
    // These eight values are told apart by position alone, so their order must match the one in
    // LoadMedium.
    out << "track " << t.start << ' ' << t.size << ' ' << t.nwa << ' ' << t.session << ' ' << (t.reserved ? 1 : 0) << ' '
        << (t.closed ? 1 : 0) << ' ' << (t.audio ? 1 : 0) << ' ' << int{t.dataMode} << "\n";
  }
  return out.str();
}

// At most 64 KB: cue sheets and CD-TEXT are bounded by their formats.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  // A file that does not exist gives an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  char buffer[4096];
  while (in && bytes.size() < 65536) {
    in.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  if (bytes.size() > 65536) bytes.resize(65536);
  return bytes;
}

}  // namespace

bool SaveMedium(const std::string& folder, const SimMedium& m) {
  // Every file is written whole beside its final name before any of them replaces the old one,
  // so that a disk that fills keeps the state before the write, never a part of the new one.
  const struct {
    std::string path;
    std::string bytes;
  } files[] = {
      {folder + "/medium.txt", MediumText(m)},
      {folder + "/cuesheet.bin", std::string(AsText(m.cueSheet))},
      {folder + "/cdtext.bin", std::string(AsText(m.cdTextPacks))},
  };
  size_t written = 0;
  while (written < std::size(files) && WriteWholeFile(files[written].path + ".new", files[written].bytes)) ++written;
  if (written < std::size(files)) {
    // Only the files finished so far need removing; the one that failed was already deleted by
    // WriteWholeFile.
    for (size_t i = 0; i < written; ++i) ::unlink((files[i].path + ".new").c_str());
    return false;
  }
  // The state file goes last: it is what says a medium is in the drive.
  for (size_t i = std::size(files); i-- > 0;) {
    // Runs from the last entry to the first, which makes medium.txt the final rename; its place at
    // the head of the array matters.
    if (std::rename((files[i].path + ".new").c_str(), files[i].path.c_str()) != 0) return false;
  }
  return true;
}

bool LoadMedium(const std::string& folder, SimMedium* medium) {
  std::ifstream in(folder + "/medium.txt");
  if (!in) return false;
  // Filled apart from the caller's medium, which stays untouched when there is no state file. Keys
  // that are absent keep their defaults and unknown ones are skipped.
  SimMedium m;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    // Numbers for one-byte fields pass through ints, since reading straight into a uint8_t would
    // take a single character: "8" would become 56.
    int a = 0, b = 0, c = 0, d = 0;
    if (key == "profile") {
      std::string name;
      fields >> name;
      m.profile = ProfileFromName(name);
    } else if (key == "capacity") {
      fields >> m.capacity;
    } else if (key == "formatted") {
      fields >> a;
      m.formatted = a != 0;
    } else if (key == "background_format") {
      fields >> a;
      m.backgroundFormat = static_cast<uint8_t>(a & 3);
    } else if (key == "finalized") {
      fields >> a;
      m.finalized = a != 0;
    } else if (key == "closed_sessions") {
      fields >> m.closedSessions;
    } else if (key == "high_water") {
      fields >> m.highWater;
    } else if (key == "write_parameters") {
      fields >> a >> b >> c >> d;
      m.writeType = static_cast<uint8_t>(a);
      m.multisession = static_cast<uint8_t>(b);
      m.dataBlockType = static_cast<uint8_t>(c);
      m.sessionFormat = static_cast<uint8_t>(d);
    } else if (key == "write_speed") {
      fields >> m.currentWriteSpeed;
    } else if (key == "cue_open") {
      fields >> a;
      m.cueOpen = a != 0;
    } else if (key == "track" && m.tracks.size() < 99) {
      SimTrack t;
      int reserved = 0, closed = 0, audio = 0, mode = 1;
      fields >> t.start >> t.size >> t.nwa >> t.session >> reserved >> closed >> audio >> mode;
      t.reserved = reserved != 0;
      t.closed = closed != 0;
      t.audio = audio != 0;
      t.dataMode = static_cast<uint8_t>(mode);
      // A line with fewer than eight numbers puts the stream in a failed state, and the track is
      // dropped instead of being kept half filled.
      if (fields) m.tracks.push_back(t);
    }
  }
  // Up to twice the default is accepted, 719698 blocks on a CD; anything larger falls back to the
  // default. Without a known profile the default is 0, and so is the result.
  if (m.capacity > DefaultCapacity(m.profile) * 2u) m.capacity = DefaultCapacity(m.profile);
  m.cueSheet = ReadBytes(folder + "/cuesheet.bin");
  m.cdTextPacks = ReadBytes(folder + "/cdtext.bin");
  *medium = std::move(m);
  return true;
}

}  // namespace devices::sim
