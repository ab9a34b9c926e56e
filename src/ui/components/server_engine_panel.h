#pragma once

#include <QObject>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ondrel {

struct AppSettings;

// The server part of the settings dialog's Engines group: the speech and
// transcription servers' addresses and models, the API key (kept in the
// system's secret store, never in the settings) and "Test connection", which
// says what it found or exactly what failed. The network is asked on a
// worker thread; the dialog never waits. Its rows join the Engines group's
// own form, so that their labels line up with the rows above.
class ServerEnginePanel : public QObject {
  Q_OBJECT

 public:
  // Adds its rows to |form|; the form's widget becomes their parent.
  explicit ServerEnginePanel(QFormLayout *form, QObject *parent = nullptr);

  void load(const AppSettings &settings);
  void store(AppSettings &settings) const;
  // Puts a key the user typed into the secret store (when it is there to
  // take it). Called when the dialog's settings are applied.
  void save_api_key();
  bool is_testing() const { return testing_; }

 Q_SIGNALS:
  void test_finished(const QString &summary);

 private:
  void on_test_clicked();
  void show_key_state();

  QLineEdit *tts_url_ = nullptr;
  QLineEdit *tts_model_ = nullptr;
  QLineEdit *recognition_url_ = nullptr;
  QLineEdit *recognition_model_ = nullptr;
  QLineEdit *api_key_ = nullptr;
  QLabel *key_note_ = nullptr;
  QPushButton *test_button_ = nullptr;
  QLabel *test_result_ = nullptr;
  bool key_edited_ = false;
  bool store_usable_ = true;
  bool testing_ = false;
};

}  // namespace ondrel
