// The drive-service channel's records as both sides read them: the service reads a request
// (mount and sector requests field by field; the others through its drive table), the program
// reads the replies (the mounted file, the drive list, the served disc and its sectors). The input is one record; a shorter one is
// zero-filled, as every record is before its fields are set.
//
// A request the reader takes is built again from what it read and read back: both sides must
// agree on every field they carry.
//
// VB_FUZZ_WRITE_SEEDS=FOLDER writes records as the program builds them into FOLDER and ends.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "devices/drive_service_records.h"
#include "devices/source_layout.h"
#include "devices/virtual_drive_device.h"
#include "fuzz/fuzz_support.h"
#include "outside/drives/drive_service.h"

namespace {

using devices::ChannelRecord;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckRebuiltArchiveRequest(const devices::MountRequest& read, uint32_t index) {
  const auto rebuilt = devices::BuildMountArchiveRequest(static_cast<int>(index), read.path, read.password);
  Check(rebuilt.has_value());
  const auto again = devices::ReadMountRequest(*rebuilt);
  Check(again && again->path == read.path && again->password == read.password);
}

void CheckRebuiltImageRequest(const devices::MountRequest& read, uint32_t index) {
  // A path read from a kernel-form field that is itself in kernel form does not survive the
  // second prefix; only plain paths are rebuilt.
  if (read.path.starts_with(u"\\") || read.path.size() > devices::kMaxDescriptorPathChars) return;
  // The reader keeps the password beside the fields, where the service takes it from.
  devices::ImageDescriptorFields fields = read.fields;
  fields.ansiPassword = read.ansiPassword;
  const auto rebuilt = devices::BuildMountImageRequest(static_cast<int>(index), read.path, fields);
  if (!rebuilt) return;  // the path plus its prefix does not fit the descriptor
  const auto again = devices::ReadMountRequest(*rebuilt);
  Check(again && again->path == read.path && again->ansiPassword == read.ansiPassword);
  Check(again->fields.containerKind == read.fields.containerKind && again->fields.sectorSize == read.fields.sectorSize &&
        again->fields.daaFirst == read.fields.daaFirst && again->fields.daaSecond == read.fields.daaSecond &&
        again->fields.importRow == read.fields.importRow);
}

void CheckRebuiltSectorsRequest(const ChannelRecord& record, uint32_t index) {
  const auto read = devices::ReadSectorsRequest(record);
  if (!read) return;
  Check(read->count <= (read->raw ? devices::kMaxRawSectorsPerReply : devices::kMaxDataSectorsPerReply));
  const auto rebuilt = devices::BuildReadSectorsRequest(static_cast<int>(index), read->firstLba, read->count, read->raw);
  Check(rebuilt.has_value());
  const auto again = devices::ReadSectorsRequest(*rebuilt);
  Check(again && again->firstLba == read->firstLba && again->count == read->count && again->raw == read->raw);
}

void ReadAsRequest(const ChannelRecord& record) {
  const uint32_t command = devices::ReadU32(record, devices::kRequestCommandAt);
  const uint32_t index = devices::ReadU32(record, devices::kRequestIndexAt);
  if (command == devices::kCommandReadSectors) CheckRebuiltSectorsRequest(record, index);
  if (command == devices::kCommandMountArchive || command == devices::kCommandMountImage) {
    // The service would open the named file; the reading is what comes from outside.
    const auto read = devices::ReadMountRequest(record);
    if (!read) return;
    Check(!read->path.empty() && read->password.size() <= devices::kRequestPasswordChars &&
          read->ansiPassword.size() < devices::kDescriptorPasswordBytes);
    if (command == devices::kCommandMountArchive) {
      CheckRebuiltArchiveRequest(*read, index);
    } else {
      CheckRebuiltImageRequest(*read, index);
    }
    return;
  }
  // Every other request goes to a drive table of its own: nothing is mounted, nothing kept.
  drives::DriveService service;
  // A service answers only once its start-up is over (no stored image is put back here).
  service.ReplayStoredImages();
  const ChannelRecord reply = service.Handle(record, [] { return true; });
  Check(devices::ReadU32(reply, devices::kReplyStatusAt) <= devices::kStatusFailed);
  if (command == devices::kCommandListDrives) Check(devices::ReadDriveListReply(reply).size() <= devices::kMaxVirtualDrives);
  if (command == devices::kCommandQueryMountedFile) Check(devices::ReadMountedFileReply(reply).empty());
}

// Reply 8 as the program takes it: the served disc, written back the same, and the layout a
// virtual drive gives the imaging side (no service runs here: its sector reads fail).
void TakeServedDisc(const ChannelRecord& record) {
  const auto disc = devices::ReadLayoutReply(record);
  if (!disc) return;
  Check(disc->tracks.size() <= devices::kMaxServedTracks);
  ChannelRecord rewritten{};
  devices::WriteLayoutReply(rewritten, *disc);
  const auto again = devices::ReadLayoutReply(rewritten);
  Check(again && again->sectors == disc->sectors && again->tracks.size() == disc->tracks.size());
  devices::DriveDevice drive;
  auto transport = std::make_unique<devices::VirtualDriveTransport>(0, *disc);
  devices::VirtualDriveTransport& served = *transport;
  drive.transport = std::move(transport);
  drive.letter = u'E';
  static const DiscLayoutPtr layout(NewDiscLayout());
  devices::SourceDiscInfo info;
  if (layout && devices::ReadVirtualDriveLayout(served, &drive, layout.get(), &info) == 1) {
    Check(layout->trackCount >= 0 && layout->trackCount <= kMaxDiscTracks);
  }
}

void ReadAsReply(const ChannelRecord& record) {
  TakeServedDisc(record);
  std::array<uint8_t, devices::kMaxDataSectorsPerReply * 2048> sectors{};
  for (uint32_t count = 1; count <= devices::kMaxDataSectorsPerReply; ++count) {
    (void)devices::ReadSectorsReply(record, std::span<uint8_t>(sectors).first(count * 2048), count);
  }
  const std::u16string path = devices::ReadMountedFileReply(record);
  Check(path.size() <= devices::kChannelRecordBytes / 2);
  const auto drives = devices::ReadDriveListReply(record);
  Check(drives.size() <= devices::kMaxVirtualDrives);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    Check(drives[i].letter >= u'D' && drives[i].letter <= u'Z');
    Check(i == 0 || drives[i].index > drives[i - 1].index);
  }
}

void WriteSeed(const std::string& folder, const char* name, const ChannelRecord& record) {
  // Trailing zeros are what a short input stands for: the seeds stay small.
  std::size_t used = record.size();
  while (used > 0 && record[used - 1] == 0) --used;
  const std::string path = folder + "/" + name;
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(record.data(), 1, used, file);
    std::fclose(file);
  }
}

void WriteSeeds(const std::string& folder) {
  devices::ImageDescriptorFields fields;
  fields.containerKind = 3;
  fields.sectorSize = 2352;
  fields.valueAfterSectorSize = 16;
  fields.ansiPassword = "secret";
  fields.daaFirst = 7;
  WriteSeed(folder, "mount-image.rec", *devices::BuildMountImageRequest(2, u"/srv/images/disc.iso", fields));
  WriteSeed(folder, "mount-image-unc.rec", *devices::BuildMountImageRequest(0, u"\\\\server\\share\\b.nrg", {}));
  WriteSeed(folder, "mount-archive.rec", *devices::BuildMountArchiveRequest(1, u"/home/user/files.zip", u"pass"));
  WriteSeed(folder, "unmount.rec", devices::BuildDriveRequest(devices::kCommandUnmount, 3));
  WriteSeed(folder, "drive-count.rec", devices::BuildDriveRequest(devices::kCommandSetDriveCount, 4));
  WriteSeed(folder, "drive-letter.rec", devices::BuildDriveRequest(devices::kCommandSetDriveLetter, 0, u'K'));
  WriteSeed(folder, "mounted-file.rec", devices::BuildDriveRequest(devices::kCommandQueryMountedFile, 0));
  WriteSeed(folder, "list-drives.rec", devices::BuildDriveRequest(devices::kCommandListDrives, 0));
  ChannelRecord reply{};
  std::array<uint8_t, devices::kMountedFilePathLengthAt> head{};
  head[8] = 1;
  devices::WriteMountedFileReply(reply, head, u"/srv/images/disc.iso");
  WriteSeed(folder, "mounted-file-reply.rec", reply);
  WriteSeed(folder, "read-sectors.rec", *devices::BuildReadSectorsRequest(1, 16, 4, false));
  WriteSeed(folder, "read-raw-sectors.rec", *devices::BuildReadSectorsRequest(0, 150, 6, true));
  WriteSeed(folder, "read-layout.rec", devices::BuildDriveRequest(devices::kCommandReadLayout, 0));
  devices::ServedDisc disc;
  disc.sectors = 4000;
  disc.rawReadable = true;
  disc.tracks = {{0, 3000, 150, 0, 1, 0}, {3150, 850, 150, 0, 0, 0}};
  ChannelRecord layoutReply{};
  devices::WriteLayoutReply(layoutReply, disc);
  WriteSeed(folder, "layout-reply.rec", layoutReply);
  ChannelRecord sectorsReply{};
  std::vector<uint8_t> sectors(3 * 2048, 0x5A);
  devices::WriteSectorsReply(sectorsReply, sectors, 2048);
  WriteSeed(folder, "sectors-reply.rec", sectorsReply);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A drive service of the user's own must never be reached: the runtime folder is private.
  ::setenv("XDG_RUNTIME_DIR", fuzz::ScratchFolder().c_str(), 1);
  fuzz::PrepareEngines();
  if (const char* folder = std::getenv("VB_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ChannelRecord record{};
  std::copy_n(data, std::min(size, record.size()), record.begin());
  ReadAsRequest(record);
  ReadAsReply(record);
  return 0;
}
