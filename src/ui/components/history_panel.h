#pragma once

#include <QDialog>
#include <QPointer>

#include "services/history/speech_history.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ondrel {

class HistoryAudioCache;

// The spoken history: newest first, filtered by the search field as the user
// types. Up and Down move through the list from the search field, Enter
// speaks the chosen entry again. An entry can also be put back in the text
// field or saved as a WAV file; the whole history can be exported as text or
// CSV, or cleared.
class HistoryPanel : public QDialog {
  Q_OBJECT

 public:
  HistoryPanel(SpeechHistory *history, HistoryAudioCache *audio_cache, QWidget *parent = nullptr);

  // Fills the list again from the history, keeping the search.
  void refresh();
  // The entry chosen in the list.
  std::optional<HistoryEntry> current_entry() const;
  // Writes the export; |as_csv| picks the form. False (shown in the panel) on failure.
  bool export_to(const QString &path, bool as_csv);
  void set_status(const QString &text);

  QLineEdit *search_field() const { return search_; }
  QListWidget *list() const { return list_; }
  QPushButton *speak_button() const { return speak_; }
  QPushButton *put_back_button() const { return put_back_; }
  QPushButton *save_button() const { return save_; }
  QPushButton *export_button() const { return export_; }
  QPushButton *clear_button() const { return clear_; }
  QLabel *status_label() const { return status_; }

 Q_SIGNALS:
  void speak_requested(const ondrel::HistoryEntry &entry);
  void put_back_requested(const QString &text);
  void save_wav_requested(const ondrel::HistoryEntry &entry, const QString &path);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  void speak_current();
  void choose_save_path();
  void choose_export_path();
  void confirm_clear();
  void update_buttons();

  QPointer<SpeechHistory> history_;
  HistoryAudioCache *audio_cache_ = nullptr;
  QLineEdit *search_ = nullptr;
  QListWidget *list_ = nullptr;
  QPushButton *speak_ = nullptr;
  QPushButton *put_back_ = nullptr;
  QPushButton *save_ = nullptr;
  QPushButton *export_ = nullptr;
  QPushButton *clear_ = nullptr;
  QLabel *status_ = nullptr;
};

}  // namespace ondrel
