#pragma once

#include <memory>

#include <QObject>
#include <QString>

class QTimer;

namespace ondrel {

class Executor;

// Live captions for streaming software that reads a text file ("Read from
// file" in OBS): the sentence being spoken replaces the file's text, and a
// while after the speech ends the file is emptied. Every write is a new file
// renamed over the old one, so a reader never sees half a sentence. Writes run
// in order on a thread of their own.
class CaptionsFileWriter : public QObject {
  Q_OBJECT

 public:
  explicit CaptionsFileWriter(QObject *parent = nullptr);
  ~CaptionsFileWriter() override;

  // An empty |path| turns the captions off.
  void configure(const QString &path, int clear_after_ms);
  QString path() const { return path_; }
  bool is_enabled() const { return !path_.isEmpty(); }

  void show_sentence(const QString &text);
  // Empties the file |clear_after_ms| from now, unless another sentence comes first.
  void speech_ended();
  // Blocks until every write so far is done (tests, shutdown).
  void wait_for_writes();

 Q_SIGNALS:
  void write_failed(const QString &message);

 private:
  void write(const QString &text);

  QString path_;
  int clear_after_ms_ = 3000;
  QTimer *clear_timer_ = nullptr;
  std::unique_ptr<Executor> writer_;
};

}  // namespace ondrel
