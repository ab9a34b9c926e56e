#include "app/error_display.h"

#include <QPointer>

#include "ui/components/critical_error_dialog.h"

#include "utils/exception_handler.h"
#include "utils/logging.h"

namespace ondrel {

void connect_exception_display(QWidget *parent) {
  QPointer<QWidget> guard(parent);
  auto &handler = get_exception_handler();
  handler.set_error_callback([guard](const QString &title, const QString &message, const QString &details) {
    CriticalErrorDialog::show_error(guard, title, message, details, true);
  });
  handler.set_critical_callback([guard](const QString &title, const QString &message, const QString &details) {
    if (!CriticalErrorDialog::show_error(guard, title, message, details, false)) {
      get_logger("OndrelApp")->info("User chose to exit after critical error");
    }
  });
  get_logger("OndrelApp")->info("Exception handler UI callbacks configured");
}

}  // namespace ondrel
