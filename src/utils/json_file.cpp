#include "utils/json_file.h"

#include <sys/stat.h>

#include <QFile>
#include <QSaveFile>

#include "utils/bounded_json.h"
#include "utils/regular_file_reader.h"

namespace ondrel {

std::optional<nlohmann::ordered_json> read_json_file_value(const QString &path, QString *error, qint64 limit) {
  const RegularFileRead file = read_regular_file(path, limit);
  if (!file.ok()) {
    if (error) *error = file.error;
    return std::nullopt;
  }
  try {
    return parse_bounded_json(file.bytes);
  } catch (const std::exception &e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

bool write_json_file_atomically(const QString &path, const nlohmann::ordered_json &value, QString *error) {
  // What could not be read back must never be written: a value nested deeper
  // than any reader accepts would turn the next read into a lost file.
  if (json_value_depth(value, MAX_JSON_NESTING) > MAX_JSON_NESTING) {
    if (error) *error = QStringLiteral("the data is nested more than %1 levels deep").arg(MAX_JSON_NESTING);
    return false;
  }
  // Only a regular file (or nothing) is replaced: a FIFO, a device or a
  // folder in its place is the user's, not this program's.
  struct stat existing {};
  if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (error) *error = QStringLiteral("%1 is not a regular file; it is left as it is").arg(path);
    return false;
  }
  const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  return true;
}

QString json_string_member(const nlohmann::ordered_json &object, const char *key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace ondrel
