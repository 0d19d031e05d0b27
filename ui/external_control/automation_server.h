// The external-control socket of the main window: another program of the same user connects to
// <runtime folder>/frame-<pid> and sends the requests of automation_protocol.h; each is carried
// out on the UI thread (automation_requests.h) and answered. A peer of another user is dropped
// before anything it sent is read.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class CAutomationServer : public QObject {
  Q_OBJECT

 public:
  explicit CAutomationServer(QObject* parent = nullptr);
  ~CAutomationServer() override;

  // Listens on the socket; false (with nothing listening) when the runtime folder is not safe
  // or the socket cannot be made.
  bool Start();
  QString SocketPath() const { return path_; }

 private:
  void AcceptPending();

  QLocalServer* server_ = nullptr;
  QString path_;
};

// The socket path of this process: <runtime folder>/frame-<pid>; empty without a safe runtime
// folder.
QString AutomationSocketPath();
