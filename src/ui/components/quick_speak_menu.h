#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>

#include "models/quick_speak_entry.h"

namespace ondrel {

class QuickSpeakService;

// The popup behind the main window's Quick Speak button: the current profile's phrases, read
// from disk at every showing, and the way to their settings. The first nine phrases carry
// the keys 1-9, so a phrase is spoken with two keystrokes.
class QuickSpeakMenu : public QMenu {
  Q_OBJECT

 public:
  static constexpr int MAX_DISPLAY_CHARS = 50;
  static constexpr int NUMBERED_PHRASES = 9;

  explicit QuickSpeakMenu(QuickSpeakService *store, QWidget *parent = nullptr);

  // Rebuilds the items from the store's file.
  void refresh_entries();
  // Refreshes, then pops up below |button|. From the keyboard the first phrase is highlighted.
  void show_at_button(QWidget *button, bool highlight_first = false);

  // A phrase's caption: its display text, never longer than 50 characters.
  static QString caption_for(const QuickSpeakEntry &entry);
  QList<QAction *> phrase_actions() const { return phrase_actions_; }

 Q_SIGNALS:
  void phrase_selected(const QString &text);
  void open_settings_requested();

 protected:
  void keyPressEvent(QKeyEvent *event) override;

 private:
  void add_phrases(const QList<QuickSpeakEntry> &entries);
  void add_notice(const QString &notice, const QString &configure_text);
  void activate_and_close(QAction *action);

  QPointer<QuickSpeakService> store_;
  QList<QAction *> phrase_actions_;
};

}  // namespace ondrel
