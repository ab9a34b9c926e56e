#include "ui/main_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ondrel {

MainWindow::MainWindow(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Ondrel"));
  setAccessibleName(QStringLiteral("Ondrel main window"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  resize(420, 120);
  auto *layout = new QVBoxLayout(this);
  text_input_ = new QLineEdit(this);
  text_input_->setObjectName(QStringLiteral("TextInput"));
  text_input_->setAccessibleName(QStringLiteral("Text to speak"));
  text_input_->setPlaceholderText(QStringLiteral("Type text to speak..."));
  auto *status = new QLabel(QStringLiteral("Ready"), this);
  status->setObjectName(QStringLiteral("StatusLabel"));
  status->setAccessibleName(QStringLiteral("Status"));
  layout->addWidget(text_input_);
  layout->addWidget(status);
}

void MainWindow::focus_text_input() { text_input_->setFocus(Qt::OtherFocusReason); }

void MainWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  Q_EMIT shown();
}

}  // namespace ondrel
