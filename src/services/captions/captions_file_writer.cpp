/*
 * Keeps a captions text file in step with speech. show_sentence cancels a pending clear and writes
 * the sentence; speech_ended arms a single-shot timer whose timeout writes empty text. Each write
 * copies the path and bytes at call time and posts the file work to the executor, and a failure
 * comes back through the application's event loop as write_failed.
 */
#include "services/captions/captions_file_writer.h"

#include <future>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include "utils/executor.h"
#include "utils/logging.h"

namespace ondrel {

CaptionsFileWriter::CaptionsFileWriter(QObject *parent)
    : QObject(parent), writer_(std::make_unique<Executor>(QStringLiteral("CaptionsWriter"))) {
  clear_timer_ = new QTimer(this);
  clear_timer_->setSingleShot(true);
  // Clearing goes through write, so it keeps the same path check and place in the queue.
  connect(clear_timer_, &QTimer::timeout, this, [this] { write(QString()); });
}

CaptionsFileWriter::~CaptionsFileWriter() = default;

void CaptionsFileWriter::configure(const QString &path, int clear_after_ms) {
  path_ = path;
  clear_after_ms_ = std::max(0, clear_after_ms);
  // Turning captions off also cancels a pending clear.
  if (path_.isEmpty()) clear_timer_->stop();
}

void CaptionsFileWriter::show_sentence(const QString &text) {
  if (path_.isEmpty()) return;
  clear_timer_->stop();
  // simplified turns newlines and runs of whitespace into single spaces.
  QString line = text.simplified();  // one line: a text source shows it as it is
  write(line);
}

void CaptionsFileWriter::speech_ended() {
  if (path_.isEmpty()) return;
  clear_timer_->start(clear_after_ms_);
}

void CaptionsFileWriter::write(const QString &text) {
  if (path_.isEmpty()) return;
  // Copied now, so a later configure does not redirect a write already posted.
  const QString path = path_;
  const QByteArray bytes = text.toUtf8();
  // The queued signal is skipped if the writer has been destroyed by then.
  QPointer<CaptionsFileWriter> self(this);
  writer_->post([path, bytes, self] {
    // A folder that cannot be made shows up as the open failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return;
    const QString message = QStringLiteral("Cannot write the captions file %1: %2").arg(path, file.errorString());
    get_logger("CaptionsFileWriter")->warn("{}", message);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, message] { if (self) Q_EMIT self->write_failed(message); }, Qt::QueuedConnection);
  });
}

void CaptionsFileWriter::wait_for_writes() {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  writer_->post([done] { done->set_value(); });
  // Returns after ten seconds at most, even if writes are still pending.
  future.wait_for(std::chrono::seconds(10));
}

}  // namespace ondrel
