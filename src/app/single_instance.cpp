/*
 * Holds an exclusive flock on a lock file in the profile folder so only one process per folder
 * claims it. The claiming process also listens on a local socket, and a later process uses
 * raise_running() to ask it to raise its window.
 */
#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths.h"

namespace olm {

namespace {

constexpr const char kLockName[] = "olm-telephone.lock";
constexpr const char kSocketName[] = "olm-telephone.socket";
constexpr char kRaise[] = "raise\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path profile_folder, QObject* parent)
    : QObject(parent), folder_(std::move(profile_folder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

SingleInstance::Claim SingleInstance::claim() {
  // A second claim() on an instance that already holds the lock reports first again.
  if (fd_ >= 0) return Claim::first;
  if (!ensure_private_folder(folder_)) return Claim::failed;
  const std::string path = (folder_ / kLockName).string();
  // O_CLOEXEC keeps child processes from inheriting, and so holding, the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Claim::failed;
  // The non-blocking lock fails with EWOULDBLOCK only when another descriptor holds it. Any other
  // error is reported as failed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return errno == EWOULDBLOCK ? Claim::running : Claim::failed;
  }
  fd_ = fd;

  // The socket is ours now: one left by a program that crashed is replaced.
  const QString socket = QString::fromStdString((folder_ / kSocketName).string());
  QLocalServer::removeServer(socket);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // If listening fails, the claim still succeeds, but no later start can raise this window.
  if (server_->listen(socket)) {
    connect(server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* s = server_->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
          // Only the one request is known; anything else (or more than a line) is ignored.
          const QByteArray line = s->readLine(64);
          if (line == kRaise) Q_EMIT raise_requested();
          s->disconnectFromServer();
        });
      }
    });
  }
  return Claim::first;
}

bool SingleInstance::raise_running(int timeout_ms) {
  QLocalSocket s;
  s.connectToServer(QString::fromStdString((folder_ / kSocketName).string()));
  if (!s.waitForConnected(timeout_ms)) return false;
  s.write(kRaise);
  const bool sent = s.waitForBytesWritten(timeout_ms);
  s.disconnectFromServer();
  // Waits only if the disconnect did not finish at once.
  if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(timeout_ms);
  return sent;
}

}  // namespace olm
