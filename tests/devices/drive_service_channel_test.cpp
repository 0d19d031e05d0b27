// The drive-service channel between the program and a real drive service started in a
// temporary runtime folder: peers of another user are refused, a client that dies in the middle
// of its request does not hold up the next one, and a service killed in the middle of a request
// makes the waiting side fail at once, after which the next call starts a new service. A
// listener that takes no connection, or a stopped service, fails the program by its deadline,
// and the service side sees that the program gave up; a service that works on a mount keeps
// the program waiting.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// A socket in the service's place that this test listens on and accepts from when it wants;
// closed and removed when it goes, so that nothing takes it for a service.
class StandInListener {
 public:
  explicit StandInListener(int backlog) : path_(devices::DriveServiceSocketPath()) {
    sockaddr_un address{};
    if (!devices::MakeSocketAddress(path_, &address)) return;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, backlog) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StandInListener() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  StandInListener(const StandInListener&) = delete;
  StandInListener& operator=(const StandInListener&) = delete;
  int fd() const { return fd_; }
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(DriveServiceChannel, AListenerThatTakesNothingFailsTheProgramByItsDeadline) {
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "300");
  // A queue of one: the first connection waits in it, the next finds it full.
  const StandInListener listener(0);
  ASSERT_GE(listener.fd(), 0);
  const int queued = devices::ConnectDriveService();
  ASSERT_GE(queued, 0);
  devices::ServiceReach reach = devices::ServiceReach::kConnected;
  EXPECT_LT(devices::ConnectDriveService(devices::ChannelClock::now() + std::chrono::milliseconds(300), &reach), 0);
  EXPECT_EQ(reach, devices::ServiceReach::kNotAnswering);
  // A call says so and starts no service, which would take the socket's name over.
  EXPECT_FALSE(devices::CallDriveService(devices::BuildDriveRequest(devices::kCommandListDrives, 0), true));
  EXPECT_FALSE(devices::CheckVirtualDriveReady());
  EXPECT_EQ(PeerProcess(queued), ::getpid());

  // The connection in the queue sends its request and gives up; what the service then reads
  // is a request nobody waits for.
  const devices::ChannelRecord request = devices::BuildDriveRequest(devices::kCommandSetDriveCount, 5);
  EXPECT_FALSE(devices::ExchangeRecords(queued, request, devices::ReplyDeadlineFor(devices::kCommandSetDriveCount)));
  const int served = listener.Accept();
  ASSERT_GE(served, 0);
  devices::ChannelRecord received{};
  ASSERT_TRUE(devices::ReceiveRecord(served, &received, 1000));
  EXPECT_EQ(received, request);
  EXPECT_FALSE(devices::ClientStillWaits(served));
  ::close(served);
  ::close(queued);

  // A program that still waits is seen waiting, and takes the reply.
  const int waiting = devices::ConnectDriveService();
  ASSERT_GE(waiting, 0);
  std::optional<devices::ChannelRecord> reply;
  std::thread program([&] {
    reply = devices::ExchangeRecords(waiting, request, {devices::ChannelClock::now() + std::chrono::seconds(20),
                                                        devices::ChannelClock::now() + std::chrono::seconds(20)});
  });
  const int answering = listener.Accept();
  ASSERT_GE(answering, 0);
  ASSERT_TRUE(devices::ReceiveRecord(answering, &received, 5000));
  EXPECT_TRUE(devices::ClientStillWaits(answering));
  devices::ChannelRecord answer{};
  devices::WriteU32(answer, devices::kReplyAppearedAt, 0x38);
  ASSERT_TRUE(devices::SendRecord(answering, answer, 5000));
  program.join();
  ::close(answering);
  ::close(waiting);
  ASSERT_TRUE(reply);
  EXPECT_EQ(devices::ReadU32(*reply, devices::kReplyAppearedAt), 0x38u);
}

// A mount may take the service longer than the answer wait while it opens a large image: the
// program waits on while the service uses processor time, and gives up on one that is stopped.
TEST_F(DriveServiceChannel, AMountWaitsForAServiceAtWorkButNotForAStoppedOne) {
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "300");
  {
    const StandInListener listener(4);
    ASSERT_GE(listener.fd(), 0);
    // This process stands in for a service that works for a while before it answers.
    std::atomic<bool> answered{false};
    std::thread service([&] {
      const int connection = listener.Accept();
      devices::ChannelRecord request{};
      if (!devices::ReceiveRecord(connection, &request, 5000)) return;
      volatile uint64_t spin = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
      while (std::chrono::steady_clock::now() < until) spin = spin + 1;
      answered = devices::SendRecord(connection, devices::ChannelRecord{}, 5000);
      ::close(connection);
    });
    const int fd = devices::ConnectDriveService();
    ASSERT_GE(fd, 0);
    const std::optional<devices::ChannelRecord> request =
        devices::BuildMountArchiveRequest(0, u"/nowhere/big.tar.gz", u"");
    ASSERT_TRUE(request);
    EXPECT_TRUE(devices::ExchangeRecords(fd, *request, devices::ReplyDeadlineFor(devices::kCommandMountArchive)));
    ::close(fd);
    service.join();
    EXPECT_TRUE(answered);
  }

  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  const int fd = devices::ConnectDriveService();
  ASSERT_GE(fd, 0);
  const pid_t service = PeerProcess(fd);
  ::close(fd);
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  const std::optional<devices::ChannelRecord> request = devices::BuildMountArchiveRequest(0, u"/nowhere/big.zip", u"");
  ASSERT_TRUE(request);
  EXPECT_FALSE(devices::CallDriveService(*request, true));
  ::kill(service, SIGCONT);
  EXPECT_TRUE(ListDrives()) << "it answers again";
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
