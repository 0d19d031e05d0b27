#include "ui/external_control/automation_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/runtime_dir.h"
#include "ui/external_control/automation_protocol.h"
#include "ui/external_control/automation_requests.h"

namespace {

// The socket's path as the termination signals' handler needs it: plain bytes, no allocation.
char g_socketPathBytes[sizeof(sockaddr_un::sun_path)] = {};
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previousActions[std::size(kEndSignals)];

// Removes the socket, then hands the signal on to what handled it before (the work folder's
// cleanup, which ends the program, or the default action): it is raised again once this returns.
void RemoveSocketAndPassOn(int signal) {
  if (g_socketPathBytes[0] != '\0') ::unlink(g_socketPathBytes);
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (kEndSignals[i] == signal) ::sigaction(signal, &g_previousActions[i], nullptr);
  }
  ::raise(signal);
}

// A window ended by a termination signal (logout, kill, Ctrl+C in its terminal) leaves no
// socket that a controller would take for a live window. A signal the program ignores stays
// ignored.
void RemoveSocketOnTermination(const QString& path) {
  const QByteArray bytes = path.toLocal8Bit();
  if (bytes.size() >= static_cast<qsizetype>(sizeof g_socketPathBytes)) return;
  std::memcpy(g_socketPathBytes, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = &RemoveSocketAndPassOn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction current {};
    if (::sigaction(kEndSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(kEndSignals[i], &action, &g_previousActions[i]);
  }
}

// True when nothing listens on the socket file any more (its window ended without removing it).
bool IsDeadSocket(const QString& path) {
  const QByteArray bytes = path.toLocal8Bit();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Sockets of windows that were killed or crashed: only live windows are left to be found.
void RemoveDeadWindowSockets(const QString& folder, const QString& own) {
  static const QRegularExpression name(QStringLiteral("^frame-[0-9]+$"));
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    const QString path = dir.filePath(entry);
    if (!name.match(entry).hasMatch() || path == own) continue;
    if (IsDeadSocket(path)) QFile::remove(path);
  }
}


bool PeerIsThisUser(const QLocalSocket* socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  const auto fd = static_cast<int>(socket->socketDescriptor());
  return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == ::getuid();
}

}  // namespace

QString AutomationSocketPath() {
  const std::string dir = platform::RuntimeDir();
  if (dir.empty()) return {};
  return QString::fromStdString(dir) + QStringLiteral("/frame-%1").arg(::getpid());
}

CAutomationServer::CAutomationServer(QObject* parent) : QObject(parent) {}

CAutomationServer::~CAutomationServer() {
  if (server_ != nullptr) server_->close();
  if (!path_.isEmpty() && path_.toLocal8Bit() == QByteArray(g_socketPathBytes)) g_socketPathBytes[0] = '\0';
}

bool CAutomationServer::Start() {
  path_ = AutomationSocketPath();
  if (path_.isEmpty()) return false;
  RemoveDeadWindowSockets(QFileInfo(path_).path(), path_);
  // A socket left by a crashed run of this pid would block the name.
  QLocalServer::removeServer(path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Before the socket exists: a signal as soon as a controller can see it still removes it.
  RemoveSocketOnTermination(path_);
  if (!server_->listen(path_)) {
    g_socketPathBytes[0] = '\0';
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &CAutomationServer::AcceptPending);
  return true;
}

void CAutomationServer::AcceptPending() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!PeerIsThisUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto stream = std::make_shared<AutomationStream>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, stream] {
      const QByteArray bytes = socket->readAll();
      stream->Feed({reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
      for (;;) {
        AutomationMessage message = stream->Next();
        if (message.kind == AutomationMessage::Kind::kNeedMore) break;
        if (message.kind == AutomationMessage::Kind::kBad) {
          socket->abort();
          return;
        }
        int32_t answer = 0;
        if (message.kind == AutomationMessage::Kind::kPath) {
          HandleAutomationPath(static_cast<uint64_t>(message.value), message.path);
        } else {
          answer = HandleAutomationRequest(message.code, message.value);
        }
        const auto encoded = EncodeAutomationAnswer(answer);
        socket->write(reinterpret_cast<const char*>(encoded.data()), static_cast<qint64>(encoded.size()));
      }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}
