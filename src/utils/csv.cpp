/*
 * Reads and writes comma-separated text. parse walks the text one field at a time and hands
 * characters and field or record ends to RecordBuilder. RecordBuilder caps field length, skips
 * blank lines, takes the first record as the header and stops at the record limit. The format
 * functions quote only the fields that need it.
 */
#include "utils/csv.h"

namespace ondrel::csv {
namespace {

constexpr char16_t kByteOrderMark = u'\uFEFF';

// Builds records field by field, enforcing the limits.
class RecordBuilder {
 public:
  RecordBuilder(Table &table, const ReadLimits &limits) : table_(table), limits_(limits) {}

  void start(int line) {
    // Later calls within the same record leave it alone, so the record keeps the line it started
    // on.
    if (!in_record_) {
      in_record_ = true;
      current_ = Record{{}, line, false};
    }
  }
  void append(QChar c) {
    // Characters past the limit are dropped, and the record is marked rather than rejected.
    if (field_.size() < limits_.max_field_chars) {
      field_.append(c);
    } else {
      current_.oversized = true;
    }
  }
  void end_field() {
    current_.fields.append(field_);
    field_.clear();
  }
  // Returns false once no more records may be read.
  bool end_record() {
    end_field();
    in_record_ = false;
    // A line with no characters and no quotes is skipped, but "" alone makes a record with one
    // empty field.
    const bool blank = current_.fields.size() == 1 && current_.fields.first().isEmpty() && !quoted_seen_;
    quoted_seen_ = false;
    if (blank) return true;
    // The header is not counted against max_records.
    if (!header_done_) {
      table_.header = current_.fields;
      header_done_ = true;
      return true;
    }
    // The record limit is only marked as exceeded when one more record actually follows it.
    if (table_.records.size() >= limits_.max_records) {
      table_.truncated = true;
      return false;
    }
    table_.records.append(std::move(current_));
    return true;
  }
  void saw_quote() { quoted_seen_ = true; }
  bool in_record() const { return in_record_; }

 private:
  Table &table_;
  const ReadLimits &limits_;
  Record current_;
  QString field_;
  bool in_record_ = false;
  bool header_done_ = false;
  bool quoted_seen_ = false;
};

}  // namespace

Table parse(QStringView text, const ReadLimits &limits, QChar separator) {
  Table table;
  RecordBuilder builder(table, limits);
  // The byte-order mark is skipped only as the very first character.
  qsizetype i = (!text.isEmpty() && text.front() == kByteOrderMark) ? 1 : 0;
  int line = 1;
  const qsizetype size = text.size();

  while (i < size) {
    builder.start(line);
    // One field.
    if (text[i] == u'"') {
      builder.saw_quote();
      const int opened_on = line;
      ++i;
      bool closed = false;
      while (i < size) {
        const QChar c = text[i];
        if (c == u'"') {
          // A doubled quote inside quotes stands for one quote character.
          if (i + 1 < size && text[i + 1] == u'"') {
            builder.append(c);
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        // Counts CR LF once, on its LF, and a lone CR once, so the line numbers match the record
        // ends below.
        if (c == u'\n' || (c == u'\r' && !(i + 1 < size && text[i + 1] == u'\n'))) ++line;
        builder.append(c);
        ++i;
      }
      // The unfinished record is dropped; the header and records read before it stay in the table.
      if (!closed) {
        table.error = QStringLiteral("the quoted field opened on line %1 is never closed").arg(opened_on);
        return table;
      }
    }
    // Unquoted text, or whatever follows a closing quote, up to the next separator.
    while (i < size && text[i] != separator && text[i] != u'\r' && text[i] != u'\n') builder.append(text[i++]);
    // Text that ends without a line break still has its record closed after the loop.
    if (i >= size) break;
    if (text[i] == separator) {
      builder.end_field();
      ++i;
      if (i >= size) {
        builder.start(line);  // a trailing comma ends with an empty last field
      }
      continue;
    }
    // A record ends: CR LF, LF or a lone CR.
    i += (text[i] == u'\r' && i + 1 < size && text[i + 1] == u'\n') ? 2 : 1;
    ++line;
    if (!builder.end_record()) return table;
  }
  // Closes a last record that has no line break after it. After a trailing separator, end_record
  // adds the empty last field.
  if (builder.in_record()) builder.end_record();
  return table;
}

QString format_field(const QString &field) {
  // Only a comma is checked, so fields are always written for comma-separated text whatever
  // separator parse was given.
  const bool needs_quotes = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                            field.contains(u'\n');
  if (!needs_quotes) return field;
  QString quoted = field;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  // Quotes are doubled before the field is wrapped: a"b is written as "a""b".
  return u'"' + quoted + u'"';
}

QString format_record(const QStringList &fields) {
  QString line;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) line += u',';
    line += format_field(fields.at(i));
  }
  // Every record ends with CR LF; an empty list gives just the line break.
  return line + QStringLiteral("\r\n");
}

}  // namespace ondrel::csv
