#pragma once

#include <exception>
#include <functional>

#include <QString>

namespace ondrel {

// Process-wide handler for exceptions that escape to the top of the GUI thread
// (event and signal handlers, the entry sequence). It logs each one with its
// stack trace, shows it through a callback and lets the program go on.
class GlobalExceptionHandler {
 public:
  using DisplayCallback = std::function<void(const QString &title, const QString &message, const QString &details)>;

  struct Report {
    QString title;
    QString message;
    QString details;
    bool critical = false;
  };

  void install();
  void uninstall();
  bool is_installed() const { return installed_; }

  void set_error_callback(DisplayCallback callback) { error_callback_ = std::move(callback); }
  void set_critical_callback(DisplayCallback callback) { critical_callback_ = std::move(callback); }

  // Logs and shows one escaped exception. Never throws, never ends the process.
  void handle_exception(const std::exception_ptr &error) noexcept;

  // What the user is shown for |error|.
  static Report describe(const std::exception_ptr &error);

 private:
  bool installed_ = false;
  std::terminate_handler previous_terminate_ = nullptr;
  DisplayCallback error_callback_;
  DisplayCallback critical_callback_;
};

GlobalExceptionHandler &get_exception_handler();

}  // namespace ondrel
