#pragma once

#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "models/app_settings.h"
#include "models/service_enums.h"

namespace ondrel {

class AudioCoordinator;
class QwenTTSService;
class VoiceProfileManager;

// The compact main window: the text field, the status line, replay and the
// voice label. Enter speaks the trimmed text.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(VoiceProfileManager *voice_manager = nullptr, std::shared_ptr<AppSettings> settings = {},
                      AudioCoordinator *audio_coordinator = nullptr, QWidget *parent = nullptr);

  QLineEdit *text_input() const { return text_input_; }
  void focus_text_input();

  void set_tts_service(QwenTTSService *service) { tts_service_ = service; }
  void add_service_indicator(const QString &name);
  void update_service_status(const QString &name, const ServiceStatusInfo &info);
  void set_generation_status(const QString &text, bool is_generating);
  QString status_text() const;
  QString get_emotion_instruct() const { return {}; }
  QString get_emotion_preset_id() const { return QStringLiteral("neutral"); }
  void update_voice_label(const QString &name);
  void update_voice_emotions(const QStringList &emotion_ids, const QString &voice_name);
  void set_emotion_enabled(bool enabled) { emotion_enabled_ = enabled; }
  void set_replay_enabled(bool enabled);

 Q_SIGNALS:
  void shown();
  void text_generate_requested(const QString &text);
  void voice_changed(const QString &voice_name);
  void replay_last_requested();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  QLineEdit *text_input_ = nullptr;
  QLabel *status_label_ = nullptr;
  QLabel *voice_label_ = nullptr;
  QLabel *tts_indicator_ = nullptr;
  QPushButton *replay_button_ = nullptr;
  QwenTTSService *tts_service_ = nullptr;
  bool emotion_enabled_ = true;
};

}  // namespace ondrel
