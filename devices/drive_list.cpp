/*
 * Builds the list of optical drives that the user picks from, and finds out what a drive can read
 * and write. EnumerateOpticalDrives walks the drive table and, when all drives are wanted, the
 * running virtual drives; each is opened for the time of its description and closed again. The
 * capabilities come from INQUIRY, the capabilities mode page and the feature list of GET
 * CONFIGURATION, gathered into one DriveCapabilities. The mode page and the feature list add to
 * each other, as drives may answer one and not the other.
 */
#include "devices/drive_list.h"

#include <algorithm>
#include <vector>

#include "core/language.h"
#include "devices/device_clock.h"
#include "devices/drive_table.h"
#include "devices/mmc_commands.h"
#include "devices/mmc_queries.h"
#include "devices/virtual_drive_device.h"
#include "devices/virtual_drives.h"
#include "platform/utf.h"

namespace devices {
namespace {

// Removes blanks and NULs from the end only, since the fixed-width fields of a drive's reply are
// padded there.
std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Translates one entry of the drive's profile list. A profile can set flags but does not clear
// any, so the order of the entries does not matter.
void MarkProfile(DriveCapabilities* caps, uint16_t profile) {
  auto both = [&](int kind) {
    caps->reads[kind] = true;
    caps->writes[kind] = true;
    caps->writer = true;
  };
  switch (profile) {
    case 0x08: caps->readsCd = true; break;
    case 0x09: both(CAP_CD_R); break;
    case 0x0A: both(CAP_CD_RW); break;
    case 0x10: caps->reads[CAP_DVD_ROM] = true; break;
    case 0x11: both(CAP_DVD_R); break;
    case 0x12: both(CAP_DVD_RAM); break;
    case 0x13:
    case 0x14: both(CAP_DVD_RW); break;
    case 0x15:
    case 0x16: both(CAP_DVD_R_DL); break;
    // This profile and the other "plus" ones below count for reading only; whether the drive
    // writes them is told by the low bit of their features in MarkFeature.
    case 0x1A: caps->reads[CAP_DVD_PLUS_RW] = true; break;
    case 0x1B: caps->reads[CAP_DVD_PLUS_R] = true; break;
    case 0x2A: caps->reads[CAP_DVD_PLUS_RW_DL] = true; break;
    case 0x2B: caps->reads[CAP_DVD_PLUS_R_DL] = true; break;
    case 0x40: caps->reads[CAP_BD_ROM] = true; break;
    case 0x41:
    case 0x42: both(CAP_BD_R); break;
    case 0x43: both(CAP_BD_RE); break;
    case 0x50: caps->reads[CAP_HD_DVD_ROM] = true; break;
    case 0x51: both(CAP_HD_DVD_R); break;
    case 0x52: both(CAP_HD_DVD_RAM); break;
    default:
      // These profiles make the drive a writer without naming a kind of disc.
      if (profile >= 0x01 && profile <= 0x05) caps->writer = true;
      break;
  }
}

// Translates one feature descriptor; `body` is what follows its 4-byte header. `b4` is the
// descriptor's byte 4 and counts as 0 when the body is empty, so a feature without a body sets
// none of the flags that hang on a bit.
void MarkFeature(DriveCapabilities* caps, uint16_t code, const uint8_t* body, size_t bodyLength) {
  const uint8_t b4 = bodyLength > 0 ? body[0] : 0;
  switch (code) {
    // These features show that the drive writes something but not which disc, so no entry of
    // `writes` is set.
    case 0x0004: case 0x0020: case 0x0021: case 0x0022: case 0x0023: case 0x0025: case 0x0026:
    case 0x002C: case 0x0033: case 0x0042:
      caps->writer = true;
      break;
    case 0x001E:
      caps->readsCd = true;
      caps->readsCdText = (b4 & 0x01) != 0;
      caps->c2Pointers = (b4 & 0x02) != 0;
      break;
    case 0x001F:
      if (b4 & 0x01) caps->reads[CAP_DVD_R_DL] = true;
      break;
    case 0x0027:
    case 0x0037:
      caps->writes[CAP_CD_RW] = caps->writer = true;
      break;
    case 0x002A:
      caps->reads[CAP_DVD_PLUS_RW] = true;
      if (b4 & 0x01) caps->writes[CAP_DVD_PLUS_RW] = caps->writer = true;
      break;
    case 0x002B:
      caps->reads[CAP_DVD_PLUS_R] = true;
      if (b4 & 0x01) caps->writes[CAP_DVD_PLUS_R] = caps->writer = true;
      break;
    case 0x002D:
    case 0x002E:
      caps->writes[CAP_CD_R] = caps->writer = true;
      if (b4 & 0x02) caps->writes[CAP_CD_RW] = true;
      break;
    case 0x002F:
      caps->writes[CAP_DVD_R] = caps->writer = true;
      if (b4 & 0x02) caps->writes[CAP_DVD_RW] = true;
      break;
    case 0x0038:
      caps->writes[CAP_BD_R] = caps->writer = true;
      break;
    case 0x003A:
      caps->reads[CAP_DVD_PLUS_RW_DL] = true;
      if (b4 & 0x01) caps->writes[CAP_DVD_PLUS_RW_DL] = caps->writer = true;
      break;
    case 0x003B:
      caps->reads[CAP_DVD_PLUS_R_DL] = true;
      if (b4 & 0x01) caps->writes[CAP_DVD_PLUS_R_DL] = caps->writer = true;
      break;
    case 0x0040:
      caps->reads[CAP_BD_ROM] = caps->reads[CAP_BD_R] = caps->reads[CAP_BD_RE] = true;
      break;
    case 0x0041:
      caps->writes[CAP_BD_R] = caps->writes[CAP_BD_RE] = caps->writer = true;
      break;
    case 0x0050:
      caps->reads[CAP_HD_DVD_ROM] = true;
      break;
    case 0x0051:
      caps->writes[CAP_HD_DVD_R] = caps->writer = true;
      break;
    case 0x0106:
    case 0x010B:
      caps->dvdCopyProtection = true;
      break;
    case 0x010D:
    case 0x0110:
      caps->advancedProtection = true;
      break;
    case 0x0108:
      caps->serialNumber = TrimRight(std::string(reinterpret_cast<const char*>(body), bodyLength));
      break;
    case 0x010C:
      // Seven pairs of ASCII digits; a shorter body is not a firmware date.
      if (bodyLength >= 14) {
        for (size_t i = 0; i < caps->firmwareDate.size(); ++i) {
          // Pair i lies at bytes 2*i and 2*i+1, so the seventh is bytes 12 and 13, the last of the
          // 14 checked for.
          caps->firmwareDate[i].assign(reinterpret_cast<const char*>(body) + 2 * i, 2);
        }
      }
      break;
    default:
      break;
  }
}

bool ProbeInquiry(DriveHandle handle, DriveCapabilities* caps) {
  std::array<uint8_t, 36> reply{};
  if (!MmcInquiry(handle, reply.data(), reply.size())) return false;
  // The fields have fixed places in the INQUIRY reply and are stored with their padding;
  // DescribeDrive trims them.
  caps->vendor.assign(reinterpret_cast<const char*>(&reply[8]), 8);
  caps->product.assign(reinterpret_cast<const char*>(&reply[16]), 16);
  caps->revision.assign(reinterpret_cast<const char*>(&reply[32]), 4);
  return true;
}

bool ProbeCapabilities(DriveHandle handle, DriveCapabilities* caps) {
  bool any = false;
  std::vector<uint8_t> page(1024);
  // The reply has an 8-byte header before the page, so page[9] is the page's length byte and
  // page[10] and page[11] are its read and write bits. A page shorter than 28 bytes is passed
  // over.
  if (MmcModeSense(handle, 0x2A, 0, page.data(), static_cast<uint32_t>(page.size())) && page[9] > 27) {
    const uint8_t r = page[10];
    const uint8_t w = page[11];
    caps->reads[CAP_CD_R] |= (r & 0x01) != 0;
    caps->reads[CAP_CD_RW] |= (r & 0x02) != 0;
    caps->reads[CAP_DVD_ROM] |= (r & 0x08) != 0;
    caps->reads[CAP_DVD_R] |= (r & 0x10) != 0;
    caps->reads[CAP_DVD_RAM] |= (r & 0x20) != 0;
    // The page has no bit of its own for reading DVD-RW; it is taken to go with DVD-R.
    caps->reads[CAP_DVD_RW] |= caps->reads[CAP_DVD_R];
    caps->writes[CAP_CD_R] |= (w & 0x01) != 0;
    caps->writes[CAP_CD_RW] |= (w & 0x02) != 0;
    caps->writes[CAP_DVD_R] |= (w & 0x10) != 0;
    caps->writes[CAP_DVD_RAM] |= (w & 0x20) != 0;
    // 0x33 is the sum of the four write bits tested above: 0x01, 0x02, 0x10 and 0x20.
    if (w & 0x33) caps->writer = true;
    any = true;
  }
  std::array<uint8_t, 8> head{};
  if (MmcGetConfiguration(handle, 0, 0, head.data(), head.size())) {
    // The first request fetches the header to learn the size. The length field does not count its
    // own 4 bytes, hence the + 4: a field of 372 means a reply of 376. The cap keeps the size
    // within the command's 16-bit allocation length.
    const uint32_t total = std::min<uint32_t>(GetBe32(head.data()) + 4, 65532);
    std::vector<uint8_t> reply(total);
    if (total > 8 && MmcGetConfiguration(handle, 0, 0, reply.data(), total)) {
      any = true;
      // Each descriptor is a 2-byte code, a byte not used here, a length byte and the body. The
      // loop condition makes sure the 4-byte header lies in the reply, and `bodyLength` is cut to
      // what is left of it.
      for (size_t at = 8; at + 4 <= reply.size();) {
        const uint16_t code = GetBe16(&reply[at]);
        const size_t bodyLength = std::min<size_t>(reply[at + 3], reply.size() - at - 4);
        const uint8_t* body = &reply[at + 4];
        if (code == 0x0000) {
          // Each profile takes 4 bytes, the number in the first two. The list tells what the drive
          // supports, so the whole list counts and not just the disc now loaded.
          for (size_t p = 0; p + 4 <= bodyLength; p += 4) MarkProfile(caps, GetBe16(&body[p]));
        } else {
          MarkFeature(caps, code, body, bodyLength);
        }
        // Steps by the stated length, not the cut one: a descriptor at 8 with 8 bytes of body puts
        // the next at 20, and one that runs past the end of the reply ends the loop.
        at += 4 + reply[at + 3];
      }
    }
  }
  if (caps->reads[CAP_CD_R] || caps->reads[CAP_CD_RW]) caps->readsCd = true;
  return any;
}

bool ProbeBufferSize(DriveHandle handle, DriveCapabilities* caps) {
  std::vector<uint8_t> page(1024);
  // The length must be at least 14 for the buffer size, bytes 12 and 13 of the page, to be part of
  // it. The value is in units of 1024 bytes: 2048 gives 2,097,152.
  if (!MmcModeSense(handle, 0x2A, 0, page.data(), static_cast<uint32_t>(page.size())) || page[9] < 14) return false;
  caps->bufferBytes = GetBe16(&page[8 + 12]) * 1024u;
  return true;
}

}  // namespace

// Runs the chosen parts in order. A part that fails ends the probe with 0 unless its bit is also
// in `tolerate`; what earlier parts stored in `caps` stays there.
int ProbeDriveCapabilities(DriveHandle handle, DriveCapabilities* caps, unsigned parts, unsigned tolerate) {
  if ((parts & kProbeInquiry) && !ProbeInquiry(handle, caps) && !(tolerate & kProbeInquiry)) return 0;
  if ((parts & kProbeCapabilities) && !ProbeCapabilities(handle, caps) && !(tolerate & kProbeCapabilities)) return 0;
  if ((parts & kProbeBufferSize) && !ProbeBufferSize(handle, caps) && !(tolerate & kProbeBufferSize)) return 0;
  return 1;
}

// The probe's failure is tolerated, so a drive that answers neither query is judged by the initial
// value of `writer`.
bool IsDriveWriter(DriveHandle handle) {
  DriveCapabilities caps;
  (void)ProbeDriveCapabilities(handle, &caps, kProbeCapabilities, kProbeCapabilities);
  return caps.writer;
}

namespace {

// Makes a caption such as "(E:) VENDOR PRODUCT [sr0]". A drive that fails INQUIRY is still
// described, by letter and bracketed name alone.
std::unique_ptr<DriveInfo> DescribeDrive(DriveDevice* handle, char16_t letter, const std::u16string& shown) {
  auto info = std::make_unique<DriveInfo>();
  info->letter = letter;
  std::u16string caption = u"(";
  caption += letter;
  caption += u":) ";
  DriveCapabilities caps;
  if (ProbeDriveCapabilities(handle, &caps, kProbeInquiry, 0)) {
    // The vendor's field is padded to its 8 characters; cut, it needs a blank to stay apart.
    std::string name = TrimRight(caps.vendor);
    const std::string product = TrimRight(caps.product);
    if (!name.empty() && !product.empty()) name += ' ';
    caption += platform::Utf8ToUtf16(name + product);
  }
  caption += u" [" + shown + u"]";
  // A long image name can push the caption past 69 UTF-16 units; the cut then takes its end, the
  // closing bracket included.
  if (caption.size() > 69) caption.resize(69);
  info->caption = caption;
  return info;
}

}  // namespace

// Opens the device on its own, not through the shared slots, and closes it on return. A drive that
// cannot be opened is left out without a message.
void BuildDriveInfo(char16_t letter, const std::u16string& device, OpticalDriveList* list, bool includeAll) {
  std::unique_ptr<DriveDevice> handle = OpenDriveDevice(letter);
  if (!handle) return;
  const size_t slash = device.find_last_of(u'/');
  // Shows the last part of the device path: "/dev/sr0" becomes "sr0", and a name without a slash
  // is shown whole.
  std::unique_ptr<DriveInfo> info =
      DescribeDrive(handle.get(), letter, slash == std::u16string::npos ? device : device.substr(slash + 1));
  info->writer = IsDriveWriter(handle.get());
  if (info->writer || includeAll) list->drives.push_back(std::move(info));
}

void BuildVirtualDriveInfo(char16_t letter, const std::u16string& shown, OpticalDriveList* list) {
  // Opened as the virtual drive itself: by its letter alone a drive of the table may answer.
  std::unique_ptr<DriveDevice> handle = OpenVirtualDriveDevice(letter);
  if (!handle) return;
  std::unique_ptr<DriveInfo> info = DescribeDrive(handle.get(), letter, shown);
  info->virtualDrive = true;
  list->drives.push_back(std::move(info));
}

void EnumerateOpticalDrives(OpticalDriveList* list, bool includeAll) {
  for (const DriveTableEntry& entry : BuildDriveTable()) {
    BuildDriveInfo(entry.letter, platform::Utf8ToUtf16(entry.path), list, includeAll);
  }
  // Every reader lists the virtual drives too (they are never writers).
  if (!includeAll) return;
  for (const ListedDrive& drive : RunningVirtualDrives()) {
    // A query that fails gives an empty path, so such a drive is shown as having no media, the
    // same as an empty one.
    const std::u16string mounted = TryQueryMountedImagePath(drive.index, true).value_or(u"");
    const size_t slash = mounted.find_last_of(u'/');
    const std::u16string shown = mounted.empty() ? GetLangString(30270, u"<No media>")
                                                 : (slash == std::u16string::npos ? mounted : mounted.substr(slash + 1));
    BuildVirtualDriveInfo(drive.letter, shown, list);
  }
}

void RefreshDriveList(OpticalDriveList* list, bool includeAll) {
  list->drives.clear();
  EnumerateOpticalDrives(list, includeAll);
  // The added 1 gives a nonzero tick even when the clock reads 0.
  list->refreshTick = GetDeviceClock().NowMs() + 1;
}

}  // namespace devices
