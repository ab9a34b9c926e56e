#include "services/pronunciation/pronunciation_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "utils/csv.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

const QStringList kHeader = {QStringLiteral("find"), QStringLiteral("say"), QStringLiteral("whole_word"),
                             QStringLiteral("case_sensitive")};
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

bool read_flag(const QStringList &fields, int column, bool fallback) {
  if (column < 0 || column >= fields.size()) return fallback;
  const QString value = fields[column].trimmed().toLower();
  if (value == u"true" || value == u"yes" || value == u"1") return true;
  if (value == u"false" || value == u"no" || value == u"0") return false;
  return fallback;
}

}  // namespace

PronunciationList::PronunciationList(const QString &config_directory, QObject *parent) : QObject(parent) {
  const QString folder = resolve_app_path(config_directory);
  path_ = QDir(folder).filePath(FILE_NAME);
}

bool PronunciationList::load() {
  QFile file(path_);
  if (!file.exists()) {
    rules_.clear();
    last_error_.clear();
    return true;
  }
  if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
    last_error_ = file.size() > kMaxFileBytes ? QStringLiteral("The pronunciation list is larger than 4 MB")
                                              : QStringLiteral("Cannot read %1: %2").arg(path_, file.errorString());
    get_logger("PronunciationList")->error("{}", last_error_);
    return false;
  }
  const Parsed parsed = parse(file.readAll());
  if (!parsed.usable) {
    last_error_ = QStringLiteral("%1: %2").arg(path_, parsed.error);
    get_logger("PronunciationList")->error("{}", last_error_);
    return false;
  }
  rules_ = parsed.rules;
  last_error_ = parsed.error;
  get_logger("PronunciationList")->info("Loaded {} pronunciation rule(s)", rules_.size());
  return true;
}

PronunciationList::Parsed PronunciationList::parse(const QByteArray &bytes) {
  Parsed parsed;
  const csv::Table table = csv::parse(QString::fromUtf8(bytes));
  // Columns found by their names, so a list edited in a spreadsheet with its columns moved still reads.
  const int find_col = table.header.indexOf(QStringLiteral("find"));
  const int say_col = table.header.indexOf(QStringLiteral("say"));
  const int whole_col = table.header.indexOf(QStringLiteral("whole_word"));
  const int case_col = table.header.indexOf(QStringLiteral("case_sensitive"));
  if (find_col < 0 || say_col < 0) {
    parsed.usable = false;
    parsed.error = QStringLiteral("no 'find' and 'say' columns");
    return parsed;
  }
  for (const auto &record : table.records) {
    if (find_col >= record.fields.size() || record.fields[find_col].isEmpty()) continue;
    PronunciationRule rule;
    rule.find = record.fields[find_col];
    rule.say = say_col < record.fields.size() ? record.fields[say_col] : QString();
    rule.whole_word = read_flag(record.fields, whole_col, true);
    rule.case_sensitive = read_flag(record.fields, case_col, false);
    parsed.rules << rule;
  }
  parsed.error = table.error;
  return parsed;
}

QByteArray PronunciationList::format(const QList<PronunciationRule> &rules) {
  QString text = csv::format_record(kHeader);
  for (const auto &rule : rules) {
    if (rule.find.isEmpty()) continue;
    text += csv::format_record({rule.find, rule.say, rule.whole_word ? QStringLiteral("true") : QStringLiteral("false"),
                                rule.case_sensitive ? QStringLiteral("true") : QStringLiteral("false")});
  }
  return text.toUtf8();
}

bool PronunciationList::save(const QList<PronunciationRule> &rules) {
  QList<PronunciationRule> kept;
  for (const auto &rule : rules) {
    if (!rule.find.isEmpty()) kept << rule;
  }
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSaveFile file(path_);
  const QByteArray bytes = format(kept);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    last_error_ = QStringLiteral("Cannot save %1: %2").arg(path_, file.errorString());
    get_logger("PronunciationList")->error("{}", last_error_);
    return false;
  }
  rules_ = kept;
  last_error_.clear();
  Q_EMIT rules_changed();
  return true;
}

}  // namespace ondrel
