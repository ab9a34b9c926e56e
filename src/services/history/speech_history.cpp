/*
 * Keeps the spoken history in a deque owned by the GUI thread and saves it as JSON lines. Each
 * change serializes a full snapshot into pending_, and a writer thread started by the constructor
 * writes only the newest snapshot, through QSaveFile, so older ones that were never taken are
 * dropped. flush waits until no snapshot is pending or being written. The destructor flushes, then
 * stops and joins the writer. parse skips any line that lacks an id or a text, and exports go
 * through to_text or to_csv.
 */
#include "services/history/speech_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "utils/csv.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text) { return text.toStdString(); }
// A key that is missing or holds a non-string gives an empty string, which parse treats like a
// missing field.
QString text_of(const Json &object, const char *key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A history file larger than this is not read: load logs it and starts empty.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

}  // namespace

SpeechHistory::SpeechHistory(const QString &config_directory, QObject *parent) : QObject(parent) {
  path_ = QDir(resolve_app_path(config_directory)).filePath(FILE_NAME);
  // Started in the body, so the mutex, the condition variables and path_ all exist before the
  // thread first locks them.
  writer_ = std::thread([this] { writer_loop(); });
}

SpeechHistory::~SpeechHistory() {
  // Flushing first makes sure the last snapshot reaches the disk; only after that is stopping_
  // set, which lets writer_loop return.
  flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

QByteArray SpeechHistory::serialize(const QList<HistoryEntry> &entries) {
  QByteArray bytes;
  for (const auto &entry : entries) {
    Json line;
    line["id"] = utf8(entry.id);
    line["time"] = utf8(entry.spoken_at.toString(Qt::ISODateWithMs));
    line["text"] = utf8(entry.text);
    line["voice"] = utf8(entry.voice);
    line["emotion"] = utf8(entry.emotion_id);
    line["instruct"] = utf8(entry.instruct);
    // One object a line: the dump escapes line breaks inside the text.
    bytes += QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace));
    bytes += '\n';
  }
  return bytes;
}

QList<HistoryEntry> SpeechHistory::parse(const QByteArray &bytes) {
  QList<HistoryEntry> entries;
  for (const QByteArray &line : bytes.split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    // Parsing without exceptions gives a discarded value for a broken line, which is_object
    // rejects, so the line is skipped.
    const Json object = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (!object.is_object()) continue;
    HistoryEntry entry;
    entry.id = text_of(object, "id");
    entry.text = text_of(object, "text");
    if (entry.id.isEmpty() || entry.text.isEmpty()) continue;
    // A missing or malformed time leaves spoken_at invalid, and the entry is still kept.
    entry.spoken_at = QDateTime::fromString(text_of(object, "time"), Qt::ISODateWithMs);
    entry.voice = text_of(object, "voice");
    entry.emotion_id = text_of(object, "emotion");
    entry.instruct = text_of(object, "instruct");
    entries << entry;
  }
  return entries;
}

void SpeechHistory::load() {
  entries_.clear();
  QFile file(path_);
  if (file.exists() && file.size() <= kMaxFileBytes && file.open(QIODevice::ReadOnly)) {
    for (auto &entry : parse(file.readAll())) entries_.push_back(std::move(entry));
  } else if (file.exists()) {
    get_logger("SpeechHistory")->error("Cannot read {}: {}", path_, file.errorString());
  }
  while (entries_.size() > static_cast<size_t>(MAX_ENTRIES)) entries_.pop_front();
  get_logger("SpeechHistory")->info("Loaded {} history entries", entries_.size());
  Q_EMIT entries_changed();
}

std::optional<HistoryEntry> SpeechHistory::add(const QString &text, const QString &voice, const QString &emotion_id,
                                               const QString &instruct) {
  // When the history is off or the text is blank, nothing is stored, written or signalled.
  if (!enabled_ || text.trimmed().isEmpty()) return std::nullopt;
  HistoryEntry entry;
  entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  entry.spoken_at = QDateTime::currentDateTime();
  entry.text = text;
  entry.voice = voice;
  entry.emotion_id = emotion_id;
  entry.instruct = instruct;
  entries_.push_back(entry);
  QStringList dropped;
  while (entries_.size() > static_cast<size_t>(MAX_ENTRIES)) {
    dropped << entries_.front().id;
    entries_.pop_front();
  }
  // The snapshot is queued before the signals go out, so listeners already see the trimmed list.
  schedule_write();
  for (const auto &id : dropped) Q_EMIT entry_removed(id);
  Q_EMIT entries_changed();
  return entry;
}

std::optional<HistoryEntry> SpeechHistory::find(const QString &id) const {
  for (const auto &entry : entries_) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

void SpeechHistory::clear() {
  QStringList dropped;
  for (const auto &entry : entries_) dropped << entry.id;
  entries_.clear();
  schedule_write();
  for (const auto &id : dropped) Q_EMIT entry_removed(id);
  Q_EMIT entries_changed();
}

void SpeechHistory::schedule_write() {
  {
    std::lock_guard lock(mutex_);
    // Replaces any snapshot the writer has not taken yet, so a burst of changes costs one write.
    pending_ = serialize(entries());
  }
  wake_.notify_all();
}

void SpeechHistory::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    // Returns only when stopping with nothing pending, so a snapshot queued before the stop is
    // still written.
    if (!pending_) return;  // stopping with nothing left
    QByteArray bytes = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    // The lock is released during the write so the GUI thread can queue the next snapshot;
    // writing_ keeps flush waiting until the write ends.
    lock.unlock();
    write_now(bytes);
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

void SpeechHistory::flush() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return !pending_ && !writing_; });
}

bool SpeechHistory::write_now(const QByteArray &bytes) {
  std::lock_guard file_lock(file_mutex_);
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    get_logger("SpeechHistory")->error("Cannot save the history to {}: {}", path_, file.errorString());
    return false;
  }
  return true;
}

QString SpeechHistory::to_text() const {
  QString text;
  for (const auto &entry : entries_) {
    QString line = entry.text;
    // "\r\n" is replaced first so it becomes one space, not two, and each entry stays on one line.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
    text += entry.spoken_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + line + u'\n';
  }
  return text;
}

QString SpeechHistory::to_csv() const {
  QString text = csv::format_record({QStringLiteral("time"), QStringLiteral("voice"), QStringLiteral("emotion"),
                                     QStringLiteral("text")});
  for (const auto &entry : entries_) {
    text += csv::format_record(
        {entry.spoken_at.toString(Qt::ISODate), entry.voice, entry.emotion_id, entry.text});
  }
  return text;
}

bool SpeechHistory::export_to(const QString &path, bool as_csv, QString *error) const {
  QSaveFile file(path);
  // Both exports are written as UTF-8 bytes.
  const QByteArray bytes = (as_csv ? to_csv() : to_text()).toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

}  // namespace ondrel
