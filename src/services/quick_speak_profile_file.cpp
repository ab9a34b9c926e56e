#include "services/quick_speak_profile_file.h"

#include <stdexcept>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>

#include "utils/csv.h"

namespace ondrel {
namespace {

const QString kIdColumn = QStringLiteral("id");
const QString kLabelColumn = QStringLiteral("label");
const QString kTextColumn = QStringLiteral("text");

QString with_thousands(qint64 value) { return QLocale(QLocale::English).toString(value); }

QString cell(const csv::Record &record, qsizetype column) {
  return (column >= 0 && column < record.fields.size()) ? record.fields.at(column) : QString();
}

}  // namespace

QuickSpeakProfileFile::Contents QuickSpeakProfileFile::parse(const QByteArray &bytes) {
  Contents contents;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    // Kept readable (bad bytes become U+FFFD) but marked, so the original survives a save.
    contents.damaged = true;
    contents.warnings << QStringLiteral("the file is not valid UTF-8; unreadable bytes were replaced");
  }

  const csv::Table table = csv::parse(text, csv::ReadLimits{MAX_FIELD_CHARS, MAX_ENTRIES});
  const qsizetype id_column = table.header.indexOf(kIdColumn);
  const qsizetype label_column = table.header.indexOf(kLabelColumn);
  const qsizetype text_column = table.header.indexOf(kTextColumn);

  contents.entries.reserve(table.records.size());
  for (const auto &record : table.records) {
    if (record.oversized) {
      contents.damaged = true;
      contents.skipped << QStringLiteral("line %1: a field is longer than %2 characters")
                              .arg(record.line)
                              .arg(with_thousands(MAX_FIELD_CHARS));
      continue;
    }
    try {
      // A missing or empty id gets a fresh one, written at the next save.
      contents.entries.append(
          QuickSpeakEntry::create(cell(record, text_column), cell(record, label_column), cell(record, id_column)));
    } catch (const std::invalid_argument &e) {
      contents.skipped << QStringLiteral("line %1: %2").arg(record.line).arg(QString::fromUtf8(e.what()));
    }
  }
  if (!table.error.isEmpty()) {
    contents.error = table.error;
    contents.damaged = true;
  } else if (table.truncated) {
    contents.error = QStringLiteral("the file holds more than %1 phrases; only the first %1 were read")
                         .arg(with_thousands(MAX_ENTRIES));
    contents.damaged = true;
  }
  return contents;
}

QuickSpeakProfileFile::Contents QuickSpeakProfileFile::read(const QString &path) {
  const QFileInfo info(path);
  if (info.isFile() && info.size() > MAX_FILE_BYTES) {
    Contents refused;
    refused.error = QStringLiteral("the file is %1 MB; profiles larger than %2 MB are not read")
                        .arg(QString::number(info.size() / (1024.0 * 1024.0), 'f', 1))
                        .arg(MAX_FILE_BYTES / (1024 * 1024));
    refused.damaged = true;
    return refused;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Contents failed;
    failed.error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    return failed;
  }
  return parse(file.readAll());
}

QByteArray QuickSpeakProfileFile::format(const QList<QuickSpeakEntry> &entries) {
  QString text = csv::format_record({kIdColumn, kLabelColumn, kTextColumn});
  for (const auto &entry : entries) text += csv::format_record({entry.id, entry.label, entry.text});
  return text.toUtf8();
}

void QuickSpeakProfileFile::write(const QString &path, const QList<QuickSpeakEntry> &entries) {
  const QByteArray bytes = format(entries);
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()).toStdString());
  }
  if (out.write(bytes) != bytes.size()) {
    const QString reason = out.errorString();
    out.cancelWriting();
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
  }
  if (!out.commit()) {
    throw std::runtime_error(QStringLiteral("cannot replace %1: %2").arg(path, out.errorString()).toStdString());
  }
}

}  // namespace ondrel
