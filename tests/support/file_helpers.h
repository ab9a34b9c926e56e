#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <nlohmann/json.hpp>

namespace ondrel::test {

inline void write_file(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
  file.write(bytes);
}

inline QByteArray read_file(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline nlohmann::ordered_json read_json(const QString &path) {
  const QByteArray bytes = read_file(path);
  return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

}  // namespace ondrel::test
