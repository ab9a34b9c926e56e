#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace ondrel {

// The read-only guide shown when no virtual microphone is set up: how to install one and
// how to select it. On Linux it offers the program's own virtual microphone, which it
// creates through the sound server; on Windows it leads to VB-Cable and Voicemeeter.
class VirtualMicSetupDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Platform { WINDOWS, LINUX };

  static inline const QString VB_CABLE_URL = QStringLiteral("https://vb-audio.com/Cable/");
  static inline const QString VOICEMEETER_URL = QStringLiteral("https://vb-audio.com/Voicemeeter/");

  explicit VirtualMicSetupDialog(QWidget *parent = nullptr) : VirtualMicSetupDialog(running_platform(), parent) {}
  VirtualMicSetupDialog(Platform platform, QWidget *parent = nullptr);

  static Platform running_platform();

  // Linux: whether the program can create its own microphone here; the button waits for it.
  void set_create_microphone_available(bool available);
  // Linux: whether the program's own microphone exists now: the one button
  // then removes it instead of creating it.
  void set_own_microphone_present(bool present);
  // Linux: the outcome of a creation (or removal) the dialog asked for, shown
  // under the button; |present| is whether the microphone exists afterwards.
  void show_create_result(bool present, const QString &message);

  QPushButton *create_microphone_button() const { return create_button_; }
  QLabel *create_result_label() const { return create_result_; }

 Q_SIGNALS:
  // Linux: the user asked for the "Ondrel Microphone" to be created.
  void create_virtual_microphone_requested();
  // Linux: the user asked for the program's own microphone to be removed.
  void remove_virtual_microphone_requested();
  // A download page was opened (or failed to open); for the log and tests.
  void url_opened(const QString &url, bool opened);

 private:
  QWidget *build_windows_options();
  QWidget *build_linux_options();
  QWidget *build_configuration(Platform platform);
  QPushButton *link_button(const QString &text, const QString &url, QWidget *parent);
  void open_url(const QString &url);

  QPushButton *create_button_ = nullptr;
  QLabel *create_result_ = nullptr;
  bool can_create_ = false;
  bool own_present_ = false;
};

}  // namespace ondrel
