/*
 * Gives optical drives their letters and opens the drive behind a letter. BuildDriveTable makes
 * the list afresh on each call, in the order system drives, simulated drives named by folder, then
 * drives registered in this process, so a letter can move when an earlier drive comes or goes.
 * OpenDriveDevice sends a routed letter to the virtual drive, and otherwise looks it up and picks
 * the transport for the kind of entry found. Registrations and routes are each guarded by their
 * own mutex.
 */
#include "devices/drive_table.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/settings.h"
#include "devices/sg_io_transport.h"
#include "devices/sim/sim_drive.h"
#include "devices/sim/sim_transport.h"
#include "devices/virtual_drive_device.h"
#include "platform/utf.h"

namespace devices {
namespace {

std::mutex g_registeredMutex;
// Pointers are borrowed: a drive must stay alive until it is unregistered, since each table build
// calls its Folder().
std::vector<sim::SimDrive*> g_registered;

std::mutex g_routesMutex;
std::vector<char16_t> g_routes;  // a letter once for each route that holds it

char16_t UpperLetter(char16_t letter) {
  return letter >= u'a' && letter <= u'z' ? static_cast<char16_t>(letter - u'a' + u'A') : letter;
}

std::vector<std::string> SystemDrives() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sr", 0) != 0) continue;
    std::ifstream type(entry.path() / "device" / "type");
    int value = -1;
    // SCSI device type 5 is a CD/DVD drive.
    if (type >> value && value == 5) names.push_back(name);
  }
  // sr2 before sr10
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

std::vector<std::string> SplitFolders(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    // The last folder has no colon after it, so the list's end closes it. Empty parts are dropped:
    // "a::b" gives a and b.
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<DriveTableEntry> BuildDriveTable() {
  std::vector<DriveTableEntry> table;
  char16_t next = kFirstDriveLetter;
  auto add = [&](DriveTableEntry e) {
    // Drives left over after Z get no letter and stay out of the table.
    if (next > u'Z') return;
    e.letter = next++;
    table.push_back(std::move(e));
  };
  for (const std::string& name : SystemDrives()) add({0, false, "/dev/" + name, nullptr});
  std::string folders;
  // The variable wins over the setting even when it is set but empty, which leaves no simulated
  // folders.
  if (const char* env = std::getenv("VELMORABINDER_SIM_DRIVES")) {
    folders = env;
  } else if (auto setting = RegGetString(u"SimulatedDrives")) {
    folders = platform::Utf16ToUtf8(*setting);
  }
  for (const std::string& folder : SplitFolders(folders)) add({0, true, folder, nullptr});
  std::lock_guard lock(g_registeredMutex);
  for (sim::SimDrive* drive : g_registered) add({0, true, drive->Folder(), drive});
  return table;
}

bool FindDriveEntry(char16_t letter, DriveTableEntry* entry) {
  for (const DriveTableEntry& e : BuildDriveTable()) {
    if (e.letter == letter) {
      *entry = e;
      return true;
    }
  }
  return false;
}

ScopedVirtualDriveRoute::ScopedVirtualDriveRoute(char16_t letter) : letter_(UpperLetter(letter)) {
  std::lock_guard lock(g_routesMutex);
  g_routes.push_back(letter_);
}

ScopedVirtualDriveRoute::~ScopedVirtualDriveRoute() {
  std::lock_guard lock(g_routesMutex);
  // Removes a single occurrence, so when two routes hold the same letter, ending one leaves the
  // letter routed.
  g_routes.erase(std::find(g_routes.begin(), g_routes.end(), letter_));
}

bool IsRoutedToVirtualDrive(char16_t letter) {
  std::lock_guard lock(g_routesMutex);
  return std::find(g_routes.begin(), g_routes.end(), UpperLetter(letter)) != g_routes.end();
}

std::unique_ptr<DriveDevice> OpenDriveDevice(char16_t letter) {
  // The route is checked first, so it wins even over a drive that has this letter in the table.
  if (IsRoutedToVirtualDrive(letter)) return OpenVirtualDriveDevice(letter);
  DriveTableEntry entry;
  // A letter no optical drive has may be a virtual drive of the drive service.
  if (!FindDriveEntry(letter, &entry)) return OpenVirtualDriveDevice(letter);
  auto device = std::make_unique<DriveDevice>();
  if (entry.inProcess != nullptr) {
    device->transport = MakeSimTransport(entry.inProcess);
  } else if (entry.simulated) {
    if (!std::filesystem::is_directory(entry.path)) return nullptr;
    device->transport = OpenSimTransport(entry.path);
  } else {
    device->transport = OpenSgIoTransport(entry.path);
  }
  if (!device->transport) return nullptr;
  device->path = platform::Utf8ToUtf16(entry.path);
  device->letter = letter;
  return device;
}

char16_t RegisterSimulatedDrive(sim::SimDrive* drive) {
  {
    // The lock must end with this block: BuildDriveTable takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(g_registeredMutex);
    g_registered.push_back(drive);
  }
  for (const DriveTableEntry& e : BuildDriveTable()) {
    if (e.inProcess == drive) return e.letter;
  }
  // The drive found no free letter, so its registration is undone and 0 tells the caller.
  UnregisterSimulatedDrive(drive);
  return 0;
}

void UnregisterSimulatedDrive(sim::SimDrive* drive) {
  std::lock_guard lock(g_registeredMutex);
  g_registered.erase(std::remove(g_registered.begin(), g_registered.end(), drive), g_registered.end());
}

}  // namespace devices
