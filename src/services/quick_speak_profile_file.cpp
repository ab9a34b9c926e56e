#include "services/quick_speak_profile_file.h"

#include <stdexcept>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>

#include "utils/csv.h"
#include "utils/regular_file_reader.h"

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

namespace {

// Where each column is, matched by name as the header spells it, whatever the
// case and the spaces around it ("ID,Label,Text" from a spreadsheet).
struct Columns {
  qsizetype id = -1, label = -1, text = -1;
};

Columns columns_of(const QStringList &header) {
  Columns columns;
  for (qsizetype i = 0; i < header.size(); ++i) {
    const QString name = header.at(i).trimmed();
    auto match = [&](const QString &wanted, qsizetype &column) {
      if (column < 0 && name.compare(wanted, Qt::CaseInsensitive) == 0) column = i;
    };
    match(kIdColumn, columns.id);
    match(kLabelColumn, columns.label);
    match(kTextColumn, columns.text);
  }
  return columns;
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

  const csv::ReadLimits limits{MAX_FIELD_CHARS, MAX_ENTRIES};
  csv::Table table = csv::parse(text, limits);
  Columns columns = columns_of(table.header);
  bool header_is_phrase = false;
  const bool empty_file = table.header.isEmpty() && table.records.isEmpty();
  if (columns.text < 0 && !empty_file) {
    // Not a profile as this program writes it: the file is kept aside before
    // any save, and what can be read from it is kept.
    contents.damaged = true;
    csv::Table semicolons = csv::parse(text, limits, u';');
    const Columns semicolon_columns = columns_of(semicolons.header);
    if (semicolon_columns.text >= 0) {
      contents.warnings << QStringLiteral("the fields are separated by semicolons");
      table = std::move(semicolons);
      columns = semicolon_columns;
    } else if (columns.id >= 0 || columns.label >= 0) {
      contents.warnings << QStringLiteral("the file has no \"text\" column");
    } else {
      // No header at all: a list with one phrase per line (its first line too).
      contents.warnings << QStringLiteral("the file has no \"text\" column; each line was read as one phrase");
      header_is_phrase = true;
    }
  }

  contents.entries.reserve(table.records.size() + 1);
  auto add = [&](const QString &phrase, const QString &label, const QString &id, int line) {
    try {
      // A missing or empty id gets a fresh one, written at the next save.
      contents.entries.append(QuickSpeakEntry::create(phrase, label, id));
    } catch (const std::invalid_argument &e) {
      contents.skipped << QStringLiteral("line %1: %2").arg(line).arg(QString::fromUtf8(e.what()));
    }
  };
  if (header_is_phrase && !table.header.isEmpty()) add(table.header.join(QLatin1Char(',')), {}, {}, 1);
  for (const auto &record : table.records) {
    if (record.oversized) {
      contents.damaged = true;
      contents.skipped << QStringLiteral("line %1: a field is longer than %2 characters")
                              .arg(record.line)
                              .arg(with_thousands(MAX_FIELD_CHARS));
      continue;
    }
    if (header_is_phrase) {
      add(record.fields.join(QLatin1Char(',')), {}, {}, record.line);
    } else {
      add(cell(record, columns.text), cell(record, columns.label), cell(record, columns.id), record.line);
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
  const RegularFileRead file = read_regular_file(path, MAX_FILE_BYTES);
  if (!file.ok()) {
    Contents refused;
    refused.error = file.status == RegularFileRead::Status::TOO_LARGE
                        ? QStringLiteral("the file is %1 MB; profiles larger than %2 MB are not read")
                              .arg(QString::number(QFileInfo(path).size() / (1024.0 * 1024.0), 'f', 1))
                              .arg(MAX_FILE_BYTES / (1024 * 1024))
                        : QStringLiteral("cannot read %1: %2").arg(path, file.error);
    refused.damaged = file.status != RegularFileRead::Status::MISSING;
    refused.not_regular = file.status == RegularFileRead::Status::NOT_REGULAR;
    return refused;
  }
  return parse(file.bytes);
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
