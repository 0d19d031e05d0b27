// The drive-service channel between the program and a real drive service started in a
// temporary runtime folder: peers of another user are refused, a client that dies in the middle
// of its request does not hold up the next one, and a service killed in the middle of a request
// makes the waiting side fail at once, after which the next call starts a new service.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devices/drive_service_records.h"
#include "devices/drive_service_socket.h"
#include "devices/virtual_drives.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

const std::string kService = std::string(VB_BIN_DIR) + "/velmorabinder-drives";

pid_t PeerProcess(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
}

class DriveServiceChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
    fs::create_directory(temp_.path() / "run");
    fs::permissions(temp_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(temp_.path() / "config");
  }

  void TearDown() override {
    const int fd = devices::ConnectDriveService();
    if (fd < 0) return;
    ::kill(PeerProcess(fd), SIGTERM);
    ::close(fd);
    const fs::path socketPath = devices::DriveServiceSocketPath();
    for (int i = 0; i < 2000 && fs::exists(socketPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  static bool ListDrives() {
    const auto reply = devices::CallDriveService(devices::BuildDriveRequest(devices::kCommandListDrives, 0), true);
    return reply && devices::ReadU32(*reply, devices::kReplyStatusAt) == 0;
  }

  testsupport::TempDir temp_;
  testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (temp_.path() / "run").string()};
  testsupport::ScopedEnv config_{"VELMORABINDER_CONFIG_DIR", (temp_.path() / "config").string()};
  testsupport::ScopedEnv program_{"VELMORABINDER_DRIVES_PROGRAM", kService};
};

TEST_F(DriveServiceChannel, DeadClientsAndAKilledServiceNeverBlockTheNextCall) {
  ASSERT_TRUE(devices::EnsureDriveServiceRunning());
  ASSERT_TRUE(ListDrives());

  // A client that sends half a request and dies.
  int fd = devices::ConnectDriveService();
  ASSERT_GE(fd, 0);
  const devices::ChannelRecord request = devices::BuildDriveRequest(devices::kCommandListDrives, 0);
  ASSERT_EQ(::send(fd, request.data(), request.size() / 2, MSG_NOSIGNAL), static_cast<ssize_t>(request.size() / 2));
  ::close(fd);
  EXPECT_TRUE(ListDrives());

  // The service is killed while our request waits for its reply.
  fd = devices::ConnectDriveService();
  ASSERT_GE(fd, 0);
  const pid_t service = PeerProcess(fd);
  ASSERT_GT(service, 0);
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  ASSERT_TRUE(devices::SendRecord(fd, request, devices::kChannelWaitMs));
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  devices::ChannelRecord reply{};
  EXPECT_FALSE(devices::ReceiveRecord(fd, &reply, devices::kChannelWaitMs));
  ::close(fd);
  // The kernel closes the dead service's listening socket a moment after the connection that
  // failed above; a connect in between would queue on it and be reset. Wait until it is reaped.
  for (int i = 0; i < 1000 && ::kill(service, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The next call starts a new service, which takes over the stale socket name.
  EXPECT_TRUE(ListDrives());
  fd = devices::ConnectDriveService();
  ASSERT_GE(fd, 0);
  EXPECT_NE(PeerProcess(fd), service);
  ::close(fd);
}

TEST_F(DriveServiceChannel, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // A listener in a folder every user may enter, so that only the uid check can refuse.
  const fs::path open = temp_.path() / "open";
  fs::create_directory(open);
  fs::permissions(temp_.path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(open, fs::perms::all, fs::perm_options::replace);
  const std::string path = (open / "s").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  for (const uid_t uid : {uid_t{0}, uid_t{65534}}) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (uid != 0 && (::setgid(65534) != 0 || ::setuid(uid) != 0)) _exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      _exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 1);
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(devices::PeerIsOurUser(accepted), uid == 0) << uid;
    ::close(accepted);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(listener);
}

}  // namespace
