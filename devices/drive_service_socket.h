// The drive-service channel's transport: a Unix stream socket "drives.sock" in the per-user
// runtime folder (mode 0700), one connection per exchange, the peer's uid checked with
// SO_PEERCRED on both sides, and every wait bounded, so that a side that dies or hangs in the
// middle of an exchange makes the other fail instead of waiting for ever.
#pragma once

#include <sys/un.h>

#include <optional>
#include <string>

#include "devices/drive_service_records.h"

namespace devices {

// How long one side waits for the other's record: the service's wait for a request, and the
// program's for the reply of a sector read.
inline constexpr int kChannelWaitMs = 30000;
// The program's wait for other replies: the drive table's requests are answered at once, while a
// mount may first open a large image (a compressed tar, say) as long as the program itself took.
inline constexpr int kTableWaitMs = 5000;
inline constexpr int kMountWaitMs = 600000;
// The wait for the reply to `command`.
[[nodiscard]] int ReplyWaitMs(uint32_t command);

// The socket's path; empty when the runtime folder cannot be used.
[[nodiscard]] std::string DriveServiceSocketPath();
// The lock file the one running service holds.
[[nodiscard]] std::string DriveServiceLockPath();
// The folder where the files of the drive with this letter appear: $VELMORABINDER_DRIVES_DIR
// when set, else "drives" in the runtime folder, then the letter.
[[nodiscard]] std::string VirtualDriveFolder(char16_t letter);

// The address of the socket at `path`; false when the path does not fit an address.
[[nodiscard]] bool MakeSocketAddress(const std::string& path, sockaddr_un* address);
// True when the peer of a connected socket runs as our own user.
[[nodiscard]] bool PeerIsOurUser(int fd);
// Connects to the service; the socket, or -1 when none listens or it is another user's.
[[nodiscard]] int ConnectDriveService();
// Sends or receives one whole record within `timeoutMs`; false on a lost peer or time-out.
[[nodiscard]] bool SendRecord(int fd, const ChannelRecord& record, int timeoutMs);
[[nodiscard]] bool ReceiveRecord(int fd, ChannelRecord* record, int timeoutMs);
// One exchange on a connected socket.
[[nodiscard]] std::optional<ChannelRecord> ExchangeRecords(int fd, const ChannelRecord& request, int timeoutMs);

}  // namespace devices
