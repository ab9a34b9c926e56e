#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ondrel::csv {

// Limits that keep a damaged or hostile file from exhausting memory.
struct ReadLimits {
  qsizetype max_field_chars = 50000;  // a longer field marks its record as oversized
  qsizetype max_records = 100000;     // records after the header; later ones are not read
};

struct Record {
  QStringList fields;
  int line = 0;            // line where the record starts, from 1
  bool oversized = false;  // a field was longer than the limit (and was cut to it)
};

struct Table {
  QStringList header;
  QList<Record> records;
  bool truncated = false;  // more records followed the limit
  QString error;           // why reading stopped early; empty when the whole text was read
};

// Reads text separated by |separator| (a comma unless told): a field in double quotes may hold commas, doubled quotes and
// line breaks; records end with CR LF, LF or a lone CR; a leading byte-order mark is skipped;
// blank lines are skipped. A quote that is never closed ends reading with an error, keeping
// the records before it. The first record is the header.
Table parse(QStringView text, const ReadLimits &limits = {}, QChar separator = u',');

// One field as written: quoted when it holds a comma, a quote, CR or LF (quotes doubled).
QString format_field(const QString &field);

// One record with its CR LF ending.
QString format_record(const QStringList &fields);

}  // namespace ondrel::csv
