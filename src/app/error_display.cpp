#include "app/error_display.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "utils/exception_handler.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

// Returns true when the user chose to continue.
bool show_error(QWidget *parent, const QString &title, const QString &message, const QString &details, bool critical) {
  QMessageBox box(critical ? QMessageBox::Critical : QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("ErrorDialog"));
  box.setAccessibleName(title);
  box.setDetailedText(details);
  QPushButton *continue_button = nullptr;
  if (!critical) continue_button = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  auto *exit_button = box.addButton(QStringLiteral("Exit"), QMessageBox::RejectRole);
  box.setDefaultButton(continue_button ? continue_button : exit_button);
  box.exec();
  return continue_button && box.clickedButton() == continue_button;
}

}  // namespace

void connect_exception_display(QWidget *parent) {
  QPointer<QWidget> guard(parent);
  auto &handler = get_exception_handler();
  handler.set_error_callback([guard](const QString &title, const QString &message, const QString &details) {
    show_error(guard, title, message, details, false);
  });
  handler.set_critical_callback([guard](const QString &title, const QString &message, const QString &details) {
    if (!show_error(guard, title, message, details, true)) {
      get_logger("OndrelApp")->info("User chose to exit after critical error");
    }
  });
  get_logger("OndrelApp")->info("Exception handler UI callbacks configured");
}

}  // namespace ondrel
