#include "utils/logging.h"

#include <mutex>
#include <vector>

#include <QDir>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace ondrel {
namespace {

// Python-style level names, as the log format shows them.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &dest) override {
    static constexpr std::string_view names[] = {"DEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET"};
    const auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

struct LogRegistry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

LogRegistry &registry() {
  static auto *instance = new LogRegistry();  // never destroyed: loggers outlive static teardown
  return *instance;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelNameFlag>('*');
  formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
  return formatter;
}

void configure(spdlog::logger &logger, const std::vector<spdlog::sink_ptr> &sinks) {
  logger.sinks() = sinks;
  logger.set_formatter(make_formatter());
  logger.set_level(spdlog::level::info);
  logger.flush_on(spdlog::level::info);
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string &name) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto &logger : reg.loggers) {
    if (logger->name() == name) return logger;
  }
  if (reg.sinks.empty()) reg.sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>(name);
  configure(*logger, reg.sinks);
  reg.loggers.push_back(logger);
  return logger;
}

void setup_logging(const QString &logs_dir) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  QDir().mkpath(logs_dir);
  const auto file = QDir(logs_dir).filePath(QStringLiteral("ondrel.log")).toStdString();
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, false));
  } catch (const spdlog::spdlog_ex &e) {
    fprintf(stderr, "Cannot open log file %s: %s\n", file.c_str(), e.what());
  }
  reg.sinks = sinks;
  for (const auto &logger : reg.loggers) configure(*logger, reg.sinks);
}

void add_log_sink(const spdlog::sink_ptr &sink) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.sinks.empty()) reg.sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  sink->set_formatter(make_formatter());
  reg.sinks.push_back(sink);
  for (const auto &logger : reg.loggers) logger->sinks().push_back(sink);
}

void remove_log_sink(const spdlog::sink_ptr &sink) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase(reg.sinks, sink);
  for (const auto &logger : reg.loggers) std::erase(logger->sinks(), sink);
}

void flush_logs() {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto &logger : reg.loggers) logger->flush();
}

}  // namespace ondrel
