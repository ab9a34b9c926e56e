#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QPushButton;
class QTableWidget;

namespace ondrel {

class QuickSpeakService;

// The "Quick Speak" page of the settings: the current profile's phrases in a table, with
// adding, editing and deleting phrases and creating, switching and deleting profiles. Every
// change goes through the phrase store, which writes it at once.
class QuickSpeakSettingsWidget : public QWidget {
  Q_OBJECT

 public:
  explicit QuickSpeakSettingsWidget(QuickSpeakService *store, QWidget *parent = nullptr);

  // Reloads the profiles and the current profile's phrases from the store.
  void refresh_entries();

  QComboBox *profile_combo() const { return profile_combo_; }
  QTableWidget *table() const { return table_; }

 Q_SIGNALS:
  // After every successful change of phrases or profiles.
  void entries_changed();

 private:
  void build_ui();
  void update_selection_buttons();
  QString selected_id() const;
  void add_entry();
  void edit_entry();
  void delete_entry();
  void on_profile_chosen(const QString &profile_name);
  void new_profile();
  void delete_profile();
  void show_load_problem();
  void changed();

  QPointer<QuickSpeakService> store_;
  QComboBox *profile_combo_ = nullptr;
  QPushButton *new_profile_button_ = nullptr;
  QPushButton *delete_profile_button_ = nullptr;
  QTableWidget *table_ = nullptr;
  QPushButton *add_button_ = nullptr;
  QPushButton *edit_button_ = nullptr;
  QPushButton *delete_button_ = nullptr;
  QString reported_load_problem_;  // each damaged file is reported once
};

}  // namespace ondrel
