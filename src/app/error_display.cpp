#include "app/error_display.h"

#include <QCoreApplication>
#include <QPointer>

#include "ui/components/critical_error_dialog.h"

#include "utils/exception_handler.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// "Exit" closes the application the normal way: the quit notification runs
// the usual shutdown (services stopped, settings saved), after the dialog's
// own event loop has returned.
void quit_through_shutdown(const char *after) {
  get_logger("OndrelApp")->info("User chose to exit after {}", after);
  if (auto *application = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

}  // namespace

void connect_exception_display(QWidget *parent) {
  QPointer<QWidget> guard(parent);
  auto &handler = get_exception_handler();
  handler.set_error_callback([guard](const QString &title, const QString &message, const QString &details) {
    if (!CriticalErrorDialog::show_error(guard, title, message, details, true)) quit_through_shutdown("an error");
  });
  handler.set_critical_callback([guard](const QString &title, const QString &message, const QString &details) {
    if (!CriticalErrorDialog::show_error(guard, title, message, details, false)) {
      quit_through_shutdown("critical error");
    }
  });
  get_logger("OndrelApp")->info("Exception handler UI callbacks configured");
}

}  // namespace ondrel
