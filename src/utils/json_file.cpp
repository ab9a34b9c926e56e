#include "utils/json_file.h"

#include <QFile>
#include <QSaveFile>

namespace ondrel {

std::optional<nlohmann::ordered_json> read_json_file_value(const QString &path, QString *error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  try {
    return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const std::exception &e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

bool write_json_file_atomically(const QString &path, const nlohmann::ordered_json &value, QString *error) {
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
