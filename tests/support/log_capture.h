#pragma once

#include <memory>
#include <mutex>
#include <sstream>

#include <QString>
#include <spdlog/sinks/base_sink.h>

namespace ondrel::test {

// Collects every log line written while it exists (all loggers).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QString text() const;
  bool contains(const QString &fragment) const { return text().contains(fragment); }

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace ondrel::test
