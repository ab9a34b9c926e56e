#pragma once

#include <functional>

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace ondrel::test {

// Answers the modal dialogs a widget opens (input boxes, message boxes), one answer per
// dialog in order, the way a user would: through the real dialog. Every dialog seen is
// recorded as "Title: text" ("Title: label" for input boxes).
class DialogScript : public QObject {
  Q_OBJECT

 public:
  using Answer = std::function<void(QWidget *dialog)>;

  DialogScript();
  ~DialogScript() override;

  // Input box: types |text| and presses OK.
  DialogScript &type(const QString &text);
  // Any dialog: rejects it (Cancel, Escape).
  DialogScript &cancel();
  // Message box: presses |button|.
  DialogScript &press(QMessageBox::StandardButton button);
  // Input box: records the pre-filled text, then types |text|.
  DialogScript &replace(QString *prefilled, const QString &text);

  const QStringList &seen() const { return seen_; }
  int unanswered() const { return static_cast<int>(answers_.size()); }
  // A dialog that no answer was left for: it is rejected and recorded here.
  const QStringList &unexpected() const { return unexpected_; }

 private:
  void poll();

  QList<Answer> answers_;
  QStringList seen_;
  QStringList unexpected_;
  QPointer<QWidget> last_answered_;
  QTimer timer_;
};

}  // namespace ondrel::test
