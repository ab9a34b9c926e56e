#pragma once

#include <QApplication>

namespace ondrel {

// The GUI application. Every event and signal handler runs inside notify();
// an exception escaping one is handed to the global exception handler and the
// program goes on with the next event.
class OndrelApplication : public QApplication {
  Q_OBJECT

 public:
  OndrelApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

}  // namespace ondrel
