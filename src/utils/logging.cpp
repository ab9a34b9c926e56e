/*
 * Routes every named logger through one shared fan-out sink, so the real outputs (stdout, the log
 * file, sinks added by tests) can be swapped at run time without touching the loggers. get_logger
 * hands out cached loggers bound to that sink. setup_logging replaces its base outputs, and
 * add_log_sink and remove_log_sink manage extra ones. Until setup_logging runs, the registry's
 * constructor leaves stdout as the only output. Each output carries its own pattern formatter,
 * which prints Python-style level names.
 */
#include "utils/logging.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QDir>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace ondrel {
namespace {

// Python-style level names, as the log format shows them.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &dest) override {
    // Indexed by spdlog's level enum in the order trace, debug, info, warn, err, critical, off, so
    // trace also prints as DEBUG and warn prints as WARNING.
    static constexpr std::string_view names[] = {"DEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET"};
    const auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be registered before set_pattern, which is where '%*' is parsed.
  formatter->add_flag<LevelNameFlag>('*');
  formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
  return formatter;
}

// Every logger writes to this one sink, which hands each line to the current
// outputs. Outputs change under its own lock, so adding or removing one while
// worker threads log is safe (a logger's own sink list must never change).
class FanOutSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg &msg) override {
    std::lock_guard lock(mutex_);
    for (const auto &output : outputs_) {
      if (output->should_log(msg.level)) output->log(msg);
    }
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    for (const auto &output : outputs_) output->flush();
  }
  // Ignored because each output gets its own formatter in add or replace_outputs.
  void set_pattern(const std::string &) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void replace_outputs(std::vector<spdlog::sink_ptr> outputs) {
    for (const auto &output : outputs) output->set_formatter(make_formatter());
    std::lock_guard lock(mutex_);
    // Extra outputs (added by tests) stay.
    std::vector<spdlog::sink_ptr> extra;
    // Example: with base [stdout] and outputs [stdout, test sink], replacing with [stdout2, file]
    // yields [stdout2, file, test sink]. The old stdout is dropped because it was in the base.
    for (const auto &output : outputs_) {
      if (std::find(base_.begin(), base_.end(), output) == base_.end()) extra.push_back(output);
    }
    base_ = outputs;
    outputs_ = std::move(outputs);
    outputs_.insert(outputs_.end(), extra.begin(), extra.end());
  }
  void add(const spdlog::sink_ptr &output) {
    output->set_formatter(make_formatter());
    std::lock_guard lock(mutex_);
    outputs_.push_back(output);
  }
  void remove(const spdlog::sink_ptr &output) {
    std::lock_guard lock(mutex_);
    std::erase(outputs_, output);
  }

 private:
  std::mutex mutex_;
  std::vector<spdlog::sink_ptr> base_;
  std::vector<spdlog::sink_ptr> outputs_;
};

struct LogRegistry {
  LogRegistry() : fan_out(std::make_shared<FanOutSink>()) {
    fan_out->replace_outputs({std::make_shared<spdlog::sinks::stdout_sink_mt>()});
  }
  std::mutex mutex;
  std::shared_ptr<FanOutSink> fan_out;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

LogRegistry &registry() {
  static auto *instance = new LogRegistry();  // never destroyed: loggers outlive static teardown
  return *instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string &name) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto &logger : reg.loggers) {
    if (logger->name() == name) return logger;
  }
  // Filtering happens at the logger level and in each output's should_log, because the shared
  // sink's own level is never raised.
  auto logger = std::make_shared<spdlog::logger>(name, reg.fan_out);
  logger->set_level(spdlog::level::info);
  // Each line at info or above is written through at once, so a crash loses none of them.
  logger->flush_on(spdlog::level::info);
  reg.loggers.push_back(logger);
  return logger;
}

void setup_logging(const QString &logs_dir) {
  std::vector<spdlog::sink_ptr> outputs;
  outputs.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  // If the folder cannot be made, opening the file below throws and logging goes on with stdout
  // only.
  QDir().mkpath(logs_dir);
  const auto file = QDir(logs_dir).filePath(QStringLiteral("ondrel.log")).toStdString();
  try {
    // false opens the file for appending instead of truncating it.
    outputs.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, false));
  } catch (const spdlog::spdlog_ex &e) {
    fprintf(stderr, "Cannot open log file %s: %s\n", file.c_str(), e.what());
  }
  registry().fan_out->replace_outputs(std::move(outputs));
}

void add_log_sink(const spdlog::sink_ptr &sink) { registry().fan_out->add(sink); }

void remove_log_sink(const spdlog::sink_ptr &sink) { registry().fan_out->remove(sink); }

void flush_logs() { registry().fan_out->flush(); }

}  // namespace ondrel
