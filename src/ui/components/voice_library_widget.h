#pragma once

#include <map>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "models/voice_profile.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace ondrel {

class VoiceProfileManager;

// The "Voices" page of the settings: every voice with its kind's icon, deletion of the
// user's own voices, and the ways into the Voice Design Studio.
class VoiceLibraryWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceLibraryWidget(QWidget *parent = nullptr);

  void set_voice_manager(VoiceProfileManager *manager);
  void set_tts_available(bool available);
  void refresh_voices();
  bool select_voice(const QString &name);
  std::optional<VoiceProfile> get_selected_profile() const;
  QString get_selected_profile_name() const { return selected_name_; }
  // Asks, then deletes |name| from disk (the Delete button and the context menu).
  void delete_voice(const QString &name);

  QListWidget *list() const { return list_; }
  QPushButton *delete_button() const { return delete_button_; }
  QPushButton *design_button() const { return design_button_; }
  QPushButton *empty_design_button() const { return empty_design_button_; }
  QWidget *empty_state() const { return empty_state_; }
  QLabel *caption() const { return caption_; }

 Q_SIGNALS:
  void voice_selected(const ondrel::VoiceProfile &profile);
  void voice_deleted(const QString &name);
  void design_voice_requested();
  void refresh_requested();

 private:
  void build_ui();
  void show_empty_state(bool with_list);
  void on_selection_changed();
  // Caption and Delete button for the selected row; the selected voice, if any.
  std::optional<VoiceProfile> show_selection();
  void show_context_menu(const QPoint &pos);
  void select_first_bundled();
  int row_of(const QString &name) const;

  QPointer<VoiceProfileManager> manager_;
  std::map<QString, VoiceProfile> by_name_;
  QStringList shown_rows_;  // text and tooltip of each row shown
  QString selected_name_;
  bool updating_ = false;

  QListWidget *list_ = nullptr;
  QWidget *action_row_ = nullptr;
  QLabel *caption_ = nullptr;
  QPushButton *delete_button_ = nullptr;
  QWidget *empty_state_ = nullptr;
  QPushButton *empty_design_button_ = nullptr;
  QPushButton *design_button_ = nullptr;
};

}  // namespace ondrel
