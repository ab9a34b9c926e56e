#include "support/dialog_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>

namespace ondrel::test {

DialogScript::DialogScript() {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &DialogScript::poll);
  timer_.start();
}

DialogScript::~DialogScript() = default;

DialogScript &DialogScript::type(const QString &text) {
  answers_.append([text](QWidget *dialog) {
    if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
      input->setTextValue(text);
      input->accept();
    }
  });
  return *this;
}

DialogScript &DialogScript::replace(QString *prefilled, const QString &text) {
  answers_.append([prefilled, text](QWidget *dialog) {
    if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
      *prefilled = input->textValue();
      input->setTextValue(text);
      input->accept();
    }
  });
  return *this;
}

DialogScript &DialogScript::cancel() {
  answers_.append([](QWidget *dialog) {
    if (auto *box = qobject_cast<QDialog *>(dialog)) box->reject();
  });
  return *this;
}

DialogScript &DialogScript::press(QMessageBox::StandardButton button) {
  answers_.append([button](QWidget *dialog) {
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
      if (auto *b = box->button(button)) b->click();
    }
  });
  return *this;
}

void DialogScript::poll() {
  QWidget *dialog = QApplication::activeModalWidget();
  if (!dialog || dialog == last_answered_ || !dialog->isVisible()) return;
  last_answered_ = dialog;
  QString record = dialog->windowTitle() + QStringLiteral(": ");
  if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
    record += input->labelText();
  } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
    record += box->text();
  }
  seen_ << record;
  if (answers_.isEmpty()) {
    unexpected_ << record;
    if (auto *box = qobject_cast<QDialog *>(dialog)) box->reject();
    return;
  }
  const Answer answer = answers_.takeFirst();
  answer(dialog);
}

}  // namespace ondrel::test
