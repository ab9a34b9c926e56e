#include "services/settings_file_io.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "utils/logging.h"

namespace ondrel::settings_io {
namespace {

auto logger() { return get_logger("ConfigurationManager"); }

bool parses_as_json(const QString &text) {
  return OrderedJson::accept(text.toStdString());
}

// Moves |from| to |to| atomically, replacing |to|.
void rename_over(const QString &from, const QString &to) {
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    throw std::runtime_error(("Cannot rename " + from + " to " + to + ": " + QString::fromLocal8Bit(strerror(errno)))
                                 .toStdString());
  }
}

QString keep_damaged_copy(const QString &file) {
  const QString target =
      sibling_path(file, QStringLiteral(".corrupted_%1").arg(QDateTime::currentSecsSinceEpoch()));
  rename_over(file, target);
  return target;
}

}  // namespace

QString sibling_path(const QString &file, const QString &suffix) {
  const QFileInfo info(file);
  return info.dir().filePath(info.completeBaseName() + suffix);
}

std::optional<QString> repair_json_text(const QString &text) {
  // 1. Trailing commas before a closing brace, then before a closing bracket.
  static const QRegularExpression comma_before_brace(QStringLiteral(",(\\s*})"));
  static const QRegularExpression comma_before_bracket(QStringLiteral(",(\\s*\\])"));
  QString without_commas = text;
  without_commas.replace(comma_before_brace, QStringLiteral("\\1"));
  without_commas.replace(comma_before_bracket, QStringLiteral("\\1"));
  if (parses_as_json(without_commas)) return without_commas;

  // 2. Missing closing braces.
  const qsizetype open_count = text.count(QLatin1Char('{')) - text.count(QLatin1Char('}'));
  if (open_count > 0) {
    const QString closed = text + QString(open_count, QLatin1Char('}'));
    if (parses_as_json(closed)) return closed;
  }

  // 3. Drop the damaged tail and close the top-level object. Bounded: a text
  // with thousands of lines is not a settings file worth rescuing this way.
  const QStringList lines = text.split(QLatin1Char('\n'));
  constexpr qsizetype kMaxRepairLines = 2000;
  if (lines.size() <= kMaxRepairLines) {
    for (qsizetype k = lines.size() - 1; k >= 0; --k) {
      // A cut almost always leaves the kept lines ending in a comma.
      QString kept = QStringList(lines.mid(0, k)).join(QLatin1Char('\n'));
      while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
      if (kept.endsWith(QLatin1Char(','))) kept.chop(1);
      const QString candidate = kept + QStringLiteral("\n}");
      if (parses_as_json(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<OrderedJson> read_json_file(const QString &file, QString *error) {
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly)) {
    if (error) *error = input.errorString();
    return std::nullopt;
  }
  if (input.size() > MAX_SETTINGS_FILE_BYTES) {
    if (error) *error = QStringLiteral("file is %1 bytes, larger than the %2-byte limit").arg(input.size()).arg(MAX_SETTINGS_FILE_BYTES);
    return std::nullopt;
  }
  const QByteArray bytes = input.readAll();
  try {
    return OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const std::exception &e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

ReadOutcome read_settings_file(const QString &file) {
  ReadOutcome outcome;
  QFile input(file);
  if (!QFileInfo::exists(file)) return outcome;
  if (!input.open(QIODevice::ReadOnly)) {
    logger()->error("Error reading config file {}: {}", file, input.errorString());
    outcome.status = ReadStatus::UNREADABLE;
    return outcome;
  }
  if (input.size() > MAX_SETTINGS_FILE_BYTES) {
    logger()->error("Settings file corruption detected in {}: file is {} bytes, larger than the {}-byte limit", file,
                    input.size(), MAX_SETTINGS_FILE_BYTES);
    input.close();
    try {
      outcome.kept_damaged_copy = keep_damaged_copy(file);
      logger()->warn("Damaged settings file kept as: {}", outcome.kept_damaged_copy);
    } catch (const std::exception &e) {
      logger()->error("Failed to keep damaged settings file: {}", e.what());
    }
    outcome.status = ReadStatus::DAMAGED;
    return outcome;
  }
  const QByteArray bytes = input.readAll();
  input.close();
  try {
    outcome.data = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (outcome.data.is_object() && !outcome.data.empty()) {
      outcome.status = ReadStatus::OK;
      return outcome;
    }
    // Valid JSON that holds no settings: set it aside like a damaged file.
    logger()->warn("Settings file {} holds no settings", file);
    outcome.kept_damaged_copy = keep_damaged_copy(file);
    outcome.data = OrderedJson();
    outcome.status = ReadStatus::DAMAGED;
    return outcome;
  } catch (const nlohmann::json::exception &e) {
    logger()->error("Settings file corruption detected in {}: {}", file, e.what());
  }

  try {
    const auto repaired = repair_json_text(QString::fromUtf8(bytes));
    if (repaired) {
      outcome.data = OrderedJson::parse(repaired->toStdString());
      if (!outcome.data.is_object() || outcome.data.empty()) throw std::runtime_error("the repaired text holds no settings");
      outcome.kept_damaged_copy = keep_damaged_copy(file);
      QFile out(file + QStringLiteral(".repair"));
      if (!out.open(QIODevice::WriteOnly) || out.write(repaired->toUtf8()) < 0 || !out.flush())
        throw std::runtime_error(out.errorString().toStdString());
      ::fsync(out.handle());
      out.close();
      rename_over(out.fileName(), file);
      logger()->info("Successfully repaired corrupted settings file. Backup saved as: {}", outcome.kept_damaged_copy);
      outcome.status = ReadStatus::REPAIRED;
      return outcome;
    }
    logger()->error("Failed to repair corrupted file: no repair rule produced valid JSON");
  } catch (const std::exception &e) {
    logger()->error("Failed to repair corrupted file: {}", e.what());
  }
  // Keep the damaged text out of the way so it is neither lost nor pushed
  // through the backup rotation ahead of the last good copies.
  if (QFileInfo::exists(file)) {
    try {
      outcome.kept_damaged_copy = keep_damaged_copy(file);
      logger()->warn("Damaged settings file kept as: {}", outcome.kept_damaged_copy);
    } catch (const std::exception &e) {
      logger()->error("Failed to keep damaged settings file: {}", e.what());
    }
  }
  outcome.data = OrderedJson();
  outcome.status = ReadStatus::DAMAGED;
  return outcome;
}

QByteArray serialise(const OrderedJson &data) {
  const std::string text = data.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void write_json_atomically(const QString &file, const OrderedJson &data) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  const QString temporary = sibling_path(file, QStringLiteral(".tmp"));
  QFile out(temporary);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error(("Cannot write " + temporary + ": " + out.errorString()).toStdString());
  }
  const QByteArray bytes = serialise(data);
  if (out.write(bytes) != bytes.size() || !out.flush()) {
    const QString error = out.errorString();
    out.close();
    QFile::remove(temporary);
    throw std::runtime_error(("Cannot write " + temporary + ": " + error).toStdString());
  }
  ::fsync(out.handle());
  out.close();
  rename_over(temporary, file);
}

void rotate_backups(const QString &file, int backup_count) {
  if (backup_count <= 0 || !QFileInfo::exists(file)) return;
  for (int i = backup_count; i >= 2; --i) {
    const QString older = sibling_path(file, QStringLiteral(".bak%1").arg(i - 1));
    if (QFileInfo::exists(older)) rename_over(older, sibling_path(file, QStringLiteral(".bak%1").arg(i)));
  }
  // A hard link (or a copy where links are not possible) keeps the settings
  // file in place until the new version is renamed over it.
  const QString newest = sibling_path(file, QStringLiteral(".bak1"));
  QFile::remove(newest);
  if (::link(QFile::encodeName(file).constData(), QFile::encodeName(newest).constData()) != 0 &&
      !QFile::copy(file, newest)) {
    throw std::runtime_error(("Cannot copy " + file + " to " + newest).toStdString());
  }
}

quint64 SaveSequencer::take_ticket() { return ++next_ticket_; }

}  // namespace ondrel::settings_io
