#pragma once

#include <memory>
#include <string>

#include <QString>
#include <spdlog/spdlog.h>

namespace ondrel {

// One logger per class, named after the class. Every logger writes to the
// shared sinks set up by setup_logging(); before that they write to stdout.
std::shared_ptr<spdlog::logger> get_logger(const std::string &name);

// Configures "ondrel.log" in |logs_dir| (appended, never rotated) and stdout.
// Lines read "2026-12-15 10:04:05,123 - ClassName - INFO - message".
void setup_logging(const QString &logs_dir);

// Flushes every sink; called before the process is cut off.
void flush_logs();

// Extra sinks (tests watch the log through one).
void add_log_sink(const spdlog::sink_ptr &sink);
void remove_log_sink(const spdlog::sink_ptr &sink);

}  // namespace ondrel

// Lets spdlog/fmt format QString arguments directly.
template <>
struct fmt::formatter<QString> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const QString &text, FormatContext &ctx) const {
    return fmt::formatter<std::string>::format(text.toStdString(), ctx);
  }
};
