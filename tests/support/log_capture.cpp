#include "support/log_capture.h"

#include "utils/logging.h"

namespace ondrel::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string collected() {
    std::lock_guard lock(mutex_);
    return buffer_.str();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg &msg) override {
    buffer_ << std::string(msg.logger_name.begin(), msg.logger_name.end()) << " - "
            << std::string(msg.payload.begin(), msg.payload.end()) << '\n';
  }
  void flush_() override {}

 private:
  std::ostringstream buffer_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { add_log_sink(sink_); }
LogCapture::~LogCapture() { remove_log_sink(sink_); }
QString LogCapture::text() const { return QString::fromStdString(sink_->collected()); }

}  // namespace ondrel::test
