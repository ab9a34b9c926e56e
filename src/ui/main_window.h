#pragma once

#include <QLineEdit>
#include <QWidget>

namespace ondrel {

// The compact main window. For now it shows the text field and the status
// line; speaking from it arrives with the speech road.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget *parent = nullptr);

  QLineEdit *text_input() const { return text_input_; }
  void focus_text_input();

 Q_SIGNALS:
  void shown();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  QLineEdit *text_input_ = nullptr;
};

}  // namespace ondrel
