// The drive-service channel's transport: a Unix stream socket "drives.sock" in the per-user
// runtime folder (mode 0700), one connection per exchange, the peer's uid checked with
// SO_PEERCRED on both sides, and every step bounded, so that a side that dies, hangs or is
// stopped in the middle of an exchange makes the other fail instead of waiting for ever.
//
// The program's side of an exchange has one deadline for connecting, sending and receiving. A
// stopped service still has its listening socket, whose queue fills up: connecting is then
// retried until the deadline instead of blocking. A program that gives up shuts its side of
// the connection; the service looks at that side right before it changes anything, and drops a
// request whose program no longer waits, so that what the user was told failed did not happen.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>

#include "devices/drive_service_records.h"

namespace devices {

using ChannelClock = std::chrono::steady_clock;

// How long the service waits for a program's request, and the longest a sector read may take.
inline constexpr int kChannelWaitMs = 30000;
// The longest a mount may take while the service keeps working on it: opening a large image
// (a compressed tar, say) takes the service about as long as it took the program.
inline constexpr int kMountWaitMs = 600000;
// How long the program waits for the service to answer: $VELMORABINDER_DRIVES_WAIT_MS when it
// holds a number of milliseconds from 50 to 600000, else 5 seconds.
[[nodiscard]] std::chrono::milliseconds ServiceAnswerWait();

// When the reply to a request must be there: by `due`, or by `longest` as long as the service
// is seen working (its processor time grows, or it waits for a disk) each time `due`'s span
// passes without a reply.
struct ReplyDeadline {
  ChannelClock::time_point due;
  ChannelClock::time_point longest;
};
// The deadline of an exchange for `command` that starts now: the answer wait, and while the
// service works, up to kChannelWaitMs for the disc's layout and sectors and kMountWaitMs for
// the rest (a mount, or any request held while a starting service puts its images back).
[[nodiscard]] ReplyDeadline ReplyDeadlineFor(uint32_t command);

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

// Why a connection was not made.
enum class ServiceReach {
  kConnected,
  kNotListening,  // no service (no socket, or nothing listens on it), or another user's
  kNotAnswering,  // a service listens but took no connection by the deadline
};
// Abandoned (true), no exchange with the service starts, and one under way gives up at once,
// its side of the connection shut, so the service leaves its request undone: for a program
// whose window closes while a request of its own waits on a stopped service. False lets them
// go on as before.
void AbandonDriveServiceExchanges(bool abandon);

// Connects to the service by `deadline`; the socket, or -1 with `*reach` saying why (while
// abandoned: kNotAnswering).
[[nodiscard]] int ConnectDriveService(ChannelClock::time_point deadline, ServiceReach* reach = nullptr);
// The same within ServiceAnswerWait().
[[nodiscard]] int ConnectDriveService();

// Sends or receives one whole record by the deadline; false on a lost peer or time-out.
[[nodiscard]] bool SendRecord(int fd, const ChannelRecord& record, ChannelClock::time_point deadline);
[[nodiscard]] bool ReceiveRecord(int fd, ChannelRecord* record, ChannelClock::time_point deadline);
[[nodiscard]] bool SendRecord(int fd, const ChannelRecord& record, int timeoutMs);
[[nodiscard]] bool ReceiveRecord(int fd, ChannelRecord* record, int timeoutMs);

// The program's exchange on a connected socket: the request sent by `deadline.due`, the reply
// received as ReplyDeadline says. Past the deadline the program's side is shut (the service
// then acts on nothing) and only a reply already on its way is still taken.
[[nodiscard]] std::optional<ChannelRecord> ExchangeRecords(int fd, const ChannelRecord& request,
                                                           const ReplyDeadline& deadline);

// The service's look before it acts on a request: true while the program on `fd` still waits
// for the reply (it has neither closed nor shut its side of the connection).
[[nodiscard]] bool ClientStillWaits(int fd);

}  // namespace devices
