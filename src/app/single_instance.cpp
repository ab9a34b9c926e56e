#include "app/single_instance.h"

#include <chrono>
#include <thread>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include "utils/logging.h"

namespace ondrel {
namespace {

constexpr QByteArrayView kActivate = "activate\n";

// The user's runtime folder (private to them, emptied at logout), else the
// temporary folder.
QString runtime_folder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable()) return runtime;
  return QDir::tempPath();
}

// Both names come from the data folder itself, so two folders never meet.
QString name_for(const QString &data_folder) {
  const QString canonical = QFileInfo(data_folder).canonicalFilePath();
  const QByteArray key = QFile::encodeName(canonical.isEmpty() ? QFileInfo(data_folder).absoluteFilePath() : canonical);
  return QStringLiteral("ondrel-") +
         QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20));
}

bool ask_to_activate(const QString &socket_path) {
  QLocalSocket socket;
  socket.connectToServer(socket_path);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(kActivate.data(), kActivate.size());
  const bool sent = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return sent;
}

}  // namespace

SingleInstance::SingleInstance(const QString &lock_path, const QString &socket_path)
    : lock_(lock_path), socket_path_(socket_path) {
  // Only a dead owner makes the lock stale, never its age.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  server_.close();
  lock_.unlock();
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString &data_folder, QString *message) {
  auto logger = get_logger("SingleInstance");
  const QString base = QDir(runtime_folder()).filePath(name_for(data_folder));
  std::unique_ptr<SingleInstance> instance(new SingleInstance(base + QStringLiteral(".lock"), base + QStringLiteral(".socket")));
  // The owner listens right after it locks: a second start that comes in
  // between waits a moment for the socket.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (instance->lock_.tryLock(0)) {
      instance->listen();
      return instance;
    }
    if (ask_to_activate(instance->socket_path_)) {
      qint64 pid = 0;
      QString host, application;
      instance->lock_.getLockInfo(&pid, &host, &application);
      if (message) {
        *message = QStringLiteral("Ondrel is already running for %1 (process %2); its window was brought to the front")
                       .arg(data_folder)
                       .arg(pid);
      }
      logger->info("{}", message ? *message : QString());
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A holder that never answers (hung, or its socket lost): this process runs
  // without the claim rather than not at all, and says so.
  logger->warn("The lock {} is held by a process that does not answer; starting anyway", instance->lock_path());
  return instance;
}

void SingleInstance::listen() {
  QLocalServer::removeServer(socket_path_);  // what a killed owner left
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socket_path_)) {
    get_logger("SingleInstance")->warn("Cannot listen on {}: {}", socket_path_, server_.errorString());
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->readAll().contains("activate")) {
          get_logger("SingleInstance")->info("Another start on this data folder handed over to this window");
          Q_EMIT activation_requested();
        }
      });
    }
  });
}

}  // namespace ondrel
