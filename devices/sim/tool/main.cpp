// vb-simdrive: puts media into simulated optical drives and takes out what was burnt.
//
//   vb-simdrive insert FOLDER PROFILE     a blank CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW,
//                                         DVD-RAM, BD-R or BD-RE in the drive folder
//   vb-simdrive info FOLDER               profile, sessions and tracks
//   vb-simdrive export-iso FOLDER OUT     the recorded data as an ISO image
//   vb-simdrive export-bincue FOLDER OUT  a CD as OUT (raw sectors) and its CUE sheet beside it;
//                                         OUT ending in .cue names the sheet, the BIN goes beside
//   vb-simdrive corrupt FOLDER LBA OFFSET flips one byte of a sector's user data
//   vb-simdrive fault FOLDER OPCODE LBA SKIP COUNT KEY ASC ASCQ
//                                         scripts a fault (-1: any command, any LBA, for ever)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/sim/sim_drive.h"
#include "devices/sim/sim_export.h"
#include "devices/sim/sim_medium.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vb-simdrive insert FOLDER PROFILE | info FOLDER | export-iso FOLDER OUT |\n"
               "       export-bincue FOLDER OUT | corrupt FOLDER LBA OFFSET |\n"
               "       fault FOLDER OPCODE LBA SKIP COUNT KEY ASC ASCQ\n");
  return 2;
}

int Info(const std::string& folder) {
  devices::sim::SimMedium m;
  if (!devices::sim::LoadMedium(folder, &m)) {
    std::printf("no medium\n");
    return 1;
  }
  std::printf("profile %s\ncapacity %u\nformatted %d\nfinalized %d\nclosed sessions %d\n",
              devices::sim::ProfileName(m.profile).c_str(), m.capacity, m.formatted ? 1 : 0, m.finalized ? 1 : 0,
              m.closedSessions);
  int number = 1;
  for (const auto& t : m.tracks) {
    std::printf("track %d session %d start %d size %d next %d %s%s\n", number++, t.session + 1, t.start, t.size, t.nwa,
                t.audio ? "audio" : "data", t.closed ? " closed" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string folder = argv[2];
  if (command == "insert" && argc == 4) {
    const uint16_t profile = devices::sim::ProfileFromName(argv[3]);
    if (profile == devices::sim::kNoProfile) {
      std::fprintf(stderr, "vb-simdrive: unknown medium %s\n", argv[3]);
      return 1;
    }
    return devices::sim::SimDrive::InsertBlankMedium(folder, profile) ? 0 : 1;
  }
  if (command == "info" && argc == 3) return Info(folder);
  if (command == "export-iso" && argc == 4) return devices::sim::ExportIso(folder, argv[3]) ? 0 : 1;
  if (command == "export-bincue" && argc == 4) return devices::sim::ExportBinCue(folder, argv[3]) ? 0 : 1;
  if (command == "corrupt" && argc == 5) {
    devices::sim::SimDrive drive(folder);
    return drive.CorruptUserByte(std::atoll(argv[3]), static_cast<uint32_t>(std::atoi(argv[4]))) ? 0 : 1;
  }
  if (command == "fault" && argc == 10) {
    const std::string fields[7] = {argv[3], argv[4], argv[5], argv[6], argv[7], argv[8], argv[9]};
    devices::sim::SimFault f;
    if (!devices::sim::ParseFaultFields(fields, &f)) return Usage();
    return devices::sim::AppendFaultScript(folder, f) ? 0 : 1;
  }
  return Usage();
}
