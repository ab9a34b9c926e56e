#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ondrel {

// Modal dialog for a serious error: message, expandable details, "Copy Details", and
// "Continue" / "Exit".
class CriticalErrorDialog : public QDialog {
  Q_OBJECT

 public:
  CriticalErrorDialog(const QString &title, const QString &message, const QString &details = {},
                      bool allow_continue = true, QWidget *parent = nullptr);

  // Shows the dialog modally; true when the user chose "Continue".
  static bool show_error(QWidget *parent, const QString &title, const QString &message, const QString &details = {},
                         bool allow_continue = true);

  // The plain-text report "Copy Details" puts on the clipboard.
  QString error_report() const;
  bool details_expanded() const { return details_expanded_; }

  QPushButton *details_button() const { return details_button_; }
  QPushButton *copy_button() const { return copy_button_; }
  QPushButton *continue_button() const { return continue_button_; }
  QPushButton *exit_button() const { return exit_button_; }
  QPlainTextEdit *details_pane() const { return details_pane_; }

 protected:
  void done(int result) override;

 private:
  void toggle_details();
  void copy_details();

  QString title_;
  QString message_;
  QString details_;
  bool allow_continue_;
  bool details_expanded_ = false;
  QPushButton *details_button_ = nullptr;
  QPushButton *copy_button_ = nullptr;
  QPushButton *continue_button_ = nullptr;
  QPushButton *exit_button_ = nullptr;
  QPlainTextEdit *details_pane_ = nullptr;
};

}  // namespace ondrel
