#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace ondrel::test {

// Runs |handle| on the next modal dialog that opens (polling, since exec()
// blocks the caller) and records what it was. Keep the returned object alive
// until the dialog has been answered.
struct ModalAnswer {
  QString title;
  QString text;
  bool seen = false;
};

inline std::shared_ptr<ModalAnswer> on_next_modal(std::function<void(QWidget *)> handle) {
  auto answer = std::make_shared<ModalAnswer>();
  auto *timer = new QTimer;
  timer->setInterval(10);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, handle, ticks] {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal) {
      if (++*ticks > 1000) {  // none came within 10 s: give up quietly
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    timer->stop();
    timer->deleteLater();
    answer->seen = true;
    answer->title = modal->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) answer->text = box->text();
    handle(modal);
  });
  timer->start();
  return answer;
}

// Presses |button| in the next message box.
inline std::shared_ptr<ModalAnswer> answer_next_message_box(QMessageBox::StandardButton button) {
  return on_next_modal([button](QWidget *modal) {
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
      box->button(button) ? box->button(button)->click() : box->done(button);
    } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
      dialog->reject();
    }
  });
}

}  // namespace ondrel::test
