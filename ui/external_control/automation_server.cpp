#include "ui/external_control/automation_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/runtime_dir.h"
#include "ui/external_control/automation_protocol.h"
#include "ui/external_control/automation_requests.h"

namespace {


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
}

bool CAutomationServer::Start() {
  path_ = AutomationSocketPath();
  if (path_.isEmpty()) return false;
  // A socket left by a crashed run of this pid would block the name.
  QLocalServer::removeServer(path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path_)) {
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
