#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace ondrel {

// One text the user had spoken, as typed (before the pronunciation list).
struct HistoryEntry {
  QString id;  // unique, also names the entry's cached audio
  QDateTime spoken_at;
  QString text;
  QString voice;
  QString emotion_id;
  QString instruct;
};

// The spoken history: the newest entries (500 at most) kept in
// "history.jsonl" in the configuration folder, one JSON object a line, oldest
// first. Used from the GUI thread; each change is written by a writer thread
// of its own through a temporary file renamed over the old one, so the file is
// never torn, even by a crash in the middle of a write. A line that cannot be
// read (edited by hand) is skipped, not fatal.
class SpeechHistory : public QObject {
  Q_OBJECT

 public:
  static constexpr int MAX_ENTRIES = 500;
  static inline const QString FILE_NAME = QStringLiteral("history.jsonl");

  // A relative |config_directory| is taken against the application root.
  explicit SpeechHistory(const QString &config_directory = QStringLiteral("config"), QObject *parent = nullptr);
  // Writes what is still waiting to be written before it goes.
  ~SpeechHistory() override;

  QString file_path() const { return path_; }
  // Reads the file; a missing file is an empty history.
  void load();
  // While off, nothing new is kept (what is kept stays until cleared).
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool is_enabled() const { return enabled_; }

  // Keeps |text| as the newest entry; the entry, or nothing when the history is off or the text blank.
  std::optional<HistoryEntry> add(const QString &text, const QString &voice, const QString &emotion_id,
                                  const QString &instruct);
  // Oldest first.
  QList<HistoryEntry> entries() const { return {entries_.begin(), entries_.end()}; }
  std::optional<HistoryEntry> find(const QString &id) const;
  void clear();
  // Blocks until every change so far is on disk.
  void flush();

  // The whole history as text, one entry a line ("2026-12-18 10:04:05  text"), or as CSV.
  QString to_text() const;
  QString to_csv() const;
  // Writes to_text() or to_csv() (by |as_csv|) to |path| through a temporary file; false with |error|.
  bool export_to(const QString &path, bool as_csv, QString *error = nullptr) const;

  static QByteArray serialize(const QList<HistoryEntry> &entries);
  static QList<HistoryEntry> parse(const QByteArray &bytes);

 Q_SIGNALS:
  void entries_changed();
  // The entry was dropped (the oldest beyond the limit, or all on clear).
  void entry_removed(const QString &id);

 private:
  void schedule_write();
  void writer_loop();
  bool write_now(const QByteArray &bytes);

  QString path_;
  bool enabled_ = true;
  std::deque<HistoryEntry> entries_;
  qint64 id_counter_ = 0;

  // The writer: the latest snapshot waits here; older ones are superseded.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::optional<QByteArray> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::mutex file_mutex_;
  std::thread writer_;
};

}  // namespace ondrel
