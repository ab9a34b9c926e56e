// The settings file's text: nesting check, parse, the three repairs, building
// the record, validation, the report's fixes and writing it back out.
#include <cstdint>

#include "fuzz_support.h"
#include "models/app_settings.h"
#include "services/settings_file_io.h"
#include "utils/bounded_json.h"

using namespace ondrel;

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
