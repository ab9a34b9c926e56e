// The settings file's text: nesting check, parse, the three repairs, building
// the record, validation, the report's fixes and writing it back out.
#include <cstdint>

#include <QRegularExpression>
#include <QStringList>

#include "fuzz_support.h"
#include "models/app_settings.h"
#include "services/settings_file_io.h"
#include "utils/bounded_json.h"

using namespace ondrel;

namespace {

// The repair as first written: every cut of the tail tried with a full parse.
// Slow (a parse per line), so only inputs up to 1 KB are compared with it.
std::optional<QString> reference_repair(const QString &text) {
  static const QRegularExpression comma_before_brace(QStringLiteral(",(\\s*})"));
  static const QRegularExpression comma_before_bracket(QStringLiteral(",(\\s*\\])"));
  const auto parses = [](const QString &candidate) { return OrderedJson::accept(candidate.toStdString()); };
  QString without_commas = text;
  without_commas.replace(comma_before_brace, QStringLiteral("\\1"));
  without_commas.replace(comma_before_bracket, QStringLiteral("\\1"));
  if (parses(without_commas)) return without_commas;
  const qsizetype open_count = text.count(QLatin1Char('{')) - text.count(QLatin1Char('}'));
  if (open_count > 0) {
    const QString closed = text + QString(open_count, QLatin1Char('}'));
    if (parses(closed)) return closed;
  }
  const QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() <= 2000) {
    for (qsizetype k = lines.size() - 1; k >= 0; --k) {
      QString kept = QStringList(lines.mid(0, k)).join(QLatin1Char('\n'));
      while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
      if (kept.endsWith(QLatin1Char(','))) kept.chop(1);
      const QString candidate = kept + QStringLiteral("\n}");
      if (parses(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > size_t(settings_io::MAX_SETTINGS_FILE_BYTES)) return 0;
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  if (json_nesting_depth(bytes.constData(), size_t(bytes.size())) > MAX_JSON_NESTING) return 0;
  OrderedJson parsed;
  try {
    parsed = parse_bounded_json(bytes);
  } catch (const std::runtime_error &) {
    // Exactly what the loader does with a damaged file.
    const auto repaired = settings_io::repair_json_text(QString::fromUtf8(bytes));
    // Only the cuts that cannot parse are skipped: the repair finds what trying every cut finds.
    if (size <= 1024 && repaired != reference_repair(QString::fromUtf8(bytes))) __builtin_trap();
    if (!repaired) return 0;
    try {
      parsed = parse_bounded_json(repaired->toStdString());
    } catch (const std::runtime_error &) {
      return 0;
    }
  }
  try {
    AppSettings settings = AppSettings::from_dict(parsed);
    settings.validate();
    const QByteArray written = settings_io::serialise(settings.to_dict());
    // What was written reads back to the same record.
    const AppSettings again = AppSettings::from_dict(parse_bounded_json(written));
    if (!(again.to_dict() == settings.to_dict())) __builtin_trap();
  } catch (const std::invalid_argument &) {
  }
  return 0;
}
