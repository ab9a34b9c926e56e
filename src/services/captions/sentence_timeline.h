#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

class QTimer;

namespace ondrel {

// When each sentence of the speech under way is heard. The speech service
// hands over sentences as they are synthesised and the outputs play them one
// after the other, so a sentence starts when the one before it has been
// played, or when it arrives if synthesis fell behind. Sentences are shown as
// the user typed them: the text before the pronunciation list, cut into
// sentences the way the speech service cuts it.
class SentenceTimeline : public QObject {
  Q_OBJECT

 public:
  explicit SentenceTimeline(QObject *parent = nullptr);

  // A new speech of |typed_text|; drops whatever was scheduled.
  void begin(const QString &typed_text);
  // Sentence |chunk_index| of |duration_ms| was handed to the outputs; |segment| is
  // what the engine read, shown when the typed text has no sentence of that number.
  // A negative index stands for the whole text at once.
  void sentence_fed(int chunk_index, const QString &segment, qint64 duration_ms);
  // The first output started playing.
  void playback_started();
  // The speech is over (finished, failed or stopped).
  void end();
  bool is_active() const { return active_; }
  QStringList typed_sentences() const { return typed_; }

 Q_SIGNALS:
  void sentence_started(int index, const QString &text, qint64 duration_ms);
  void speech_ended();

 private:
  struct Fed {
    int index;
    QString text;
    qint64 duration_ms;
    qint64 fed_at_ms;  // on the timeline's clock
  };
  void schedule(const Fed &fed);

  bool active_ = false;
  bool playing_ = false;
  QStringList typed_;
  QElapsedTimer clock_;
  qint64 playback_start_ms_ = 0;
  qint64 cursor_ms_ = 0;  // where the sentences scheduled so far end, from playback start
  QList<Fed> waiting_;    // fed before playback started
  QList<QTimer *> timers_;
};

}  // namespace ondrel
