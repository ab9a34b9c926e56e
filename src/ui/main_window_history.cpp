// The main window's spoken history and pronunciation list: the history panel
// (Ctrl+H) and the pronunciation tab of the settings dialog.
#include <QTabWidget>
#include <QTextCursor>

#include "services/history/history_audio_cache.h"
#include "services/pronunciation/pronunciation_list.h"
#include "ui/components/history_panel.h"
#include "ui/components/pronunciation_settings_widget.h"
#include "ui/components/settings_dialog.h"
#include "ui/main_window.h"

namespace ondrel {

// Stores the three service pointers. If the settings dialog already exists, the pronunciation tab
// is added now, because ensure_settings_dialog adds it only when it first builds the dialog.
// add_pronunciation_tab's own guard keeps the two calls from making a second tab.
void MainWindow::set_speech_extras(SpeechHistory *history, HistoryAudioCache *audio_cache,
                                   PronunciationList *pronunciation) {
  speech_history_ = history;
  history_audio_cache_ = audio_cache;
  pronunciation_list_ = pronunciation;
  if (settings_dialog_) add_pronunciation_tab(settings_dialog_);
}

// Null until open_history first builds the panel.
HistoryPanel *MainWindow::history_panel() const { return history_panel_.data(); }

// Null until add_pronunciation_tab has run with both a dialog and a pronunciation list present.
PronunciationSettingsWidget *MainWindow::pronunciation_tab() const { return pronunciation_tab_.data(); }

// Builds the panel once and reuses it on later calls. Each call shows, raises and activates it, so
// Ctrl+H brings an open panel to the front again.
void MainWindow::open_history() {
  if (!speech_history_) {
    show_status(QStringLiteral("The history is not available"), 3000);
    return;
  }
  if (!history_panel_) {
    auto *panel = new HistoryPanel(speech_history_, history_audio_cache_, this);
    // Above the window even when the window stays on top of everything.
    panel->setWindowFlag(Qt::WindowStaysOnTopHint, bool(windowFlags() & Qt::WindowStaysOnTopHint));
    history_panel_ = panel;
    connect(panel, &HistoryPanel::speak_requested, this, &MainWindow::speak_history_entry);
    // Putting an entry back replaces the whole input text and moves the cursor to its end. It then
    // hides the panel so focus can return to the input.
    connect(panel, &HistoryPanel::put_back_requested, this, [this](const QString &text) {
      text_input_->setPlainText(text);
      text_input_->moveCursor(QTextCursor::End);
      if (history_panel_) history_panel_->hide();
      focus_text_input();
    });
    connect(panel, &HistoryPanel::save_wav_requested, this, &MainWindow::history_audio_save_requested);
  }
  history_panel_->show();
  history_panel_->raise();
  history_panel_->activateWindow();
}

void MainWindow::speak_history_entry(const HistoryEntry &entry) {
  SpeechRequest request;
  request.text = entry.text;
  // An entry stored without an emotion is spoken as "neutral". An entry with "happy" keeps
  // "happy".
  request.emotion_id = entry.emotion_id.isEmpty() ? QStringLiteral("neutral") : entry.emotion_id;
  request.instruct = entry.instruct;
  // The replayed text becomes the last input, as if it had just been typed.
  ui_state_.last_text_input = entry.text;
  set_generation_status(QStringLiteral("Generating speech..."), true);
  Q_EMIT text_generate_requested(entry.text, request);
}

void MainWindow::add_pronunciation_tab(SettingsDialog *dialog) {
  // Returns without change if there is no dialog, no list, or a tab already. This makes repeated
  // calls harmless.
  if (!dialog || !pronunciation_list_ || pronunciation_tab_) return;
  auto *tab = new PronunciationSettingsWidget(dialog);
  pronunciation_tab_ = tab;
  tab->set_rules(pronunciation_list_->rules());
  dialog->tabs()->addTab(tab, QStringLiteral("Pronunciation"));
  connect(tab, &PronunciationSettingsWidget::say_requested, this, [this](const QString &spoken) {
    SpeechRequest request;
    request.text = spoken;
    // A preview from the tab is not written into the spoken history.
    request.keep_in_history = false;
    request.apply_pronunciation = false;  // the tab applied its own, edited list
    Q_EMIT text_generate_requested(spoken, request);
  });
  // OK keeps the edited list; Cancel and a new opening show the stored one again.
  connect(dialog, &QDialog::accepted, this, [this] {
    if (pronunciation_tab_ && pronunciation_list_) pronunciation_tab_->save_to(pronunciation_list_);
  });
  connect(dialog, &QDialog::rejected, this, [this] {
    if (pronunciation_tab_ && pronunciation_list_) pronunciation_tab_->set_rules(pronunciation_list_->rules());
  });
}

}  // namespace ondrel
