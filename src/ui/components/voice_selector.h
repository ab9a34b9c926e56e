#pragma once

#include <map>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "models/voice_profile.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace ondrel {

class VoiceProfileManager;

// The compact row that picks the active voice: a drop-down of every valid voice, a refresh
// button and a menu of transcript actions for the chosen voice.
class VoiceSelector : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceSelector(QWidget *parent = nullptr);

  void set_voice_manager(VoiceProfileManager *manager);
  void populate_voices();
  // Selects |name| without announcing it; false when no entry shows that voice.
  bool set_selected_voice(const QString &name);
  std::optional<VoiceProfile> get_selected_profile() const;
  QString get_selected_profile_name() const { return selected_name_; }
  void clear_selection();
  void set_enabled(bool enabled);

  QComboBox *combo() const { return combo_; }
  QLabel *count_label() const { return count_label_; }
  QPushButton *refresh_button() const { return refresh_button_; }
  QToolButton *transcript_button() const { return transcript_button_; }
  QMenu *transcript_menu() const { return transcript_menu_; }

  // The transcript actions, also reached through the menu.
  void edit_transcription();
  void request_new_transcription();

 Q_SIGNALS:
  void voice_selected(const QString &name);
  void refresh_requested();
  // Asks for a new transcript to be made from the voice's recording.
  void transcription_edit_requested(const QString &name);

 private:
  void on_text_changed(const QString &text);
  void on_refresh_clicked();
  void update_transcript_button();
  int index_of_voice(const QString &name) const;

  QPointer<VoiceProfileManager> manager_;
  std::map<QString, VoiceProfile> by_text_;
  QStringList shown_texts_;  // the drop-down's entries, when they show voices
  QString selected_name_;
  bool updating_ = false;

  QLabel *count_label_ = nullptr;
  QComboBox *combo_ = nullptr;
  QPushButton *refresh_button_ = nullptr;
  QToolButton *transcript_button_ = nullptr;
  QMenu *transcript_menu_ = nullptr;
};

}  // namespace ondrel
