/*
 * Delivers each event through QApplication::notify; an exception thrown there goes to the global
 * exception handler and the event reports false.
 */
#include "app/ondrel_application.h"

#include "utils/exception_handler.h"

namespace ondrel {

OndrelApplication::OndrelApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool OndrelApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    get_exception_handler().handle_exception(std::current_exception());
  }
  return false;
}

}  // namespace ondrel
