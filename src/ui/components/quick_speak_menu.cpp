/*
 * Builds the Quick Speak popup from a QuickSpeakService: every refresh clears the menu, reloads
 * the store's entries and adds one action per phrase, or a disabled notice when there are none or
 * loading fails. phrase_actions_ mirrors the phrase actions in order, and keyPressEvent uses it to
 * map keys 1 to 9 onto them. Choosing a phrase emits phrase_selected with its full text.
 */
#include "ui/components/quick_speak_menu.h"

#include <stdexcept>

#include <QKeyEvent>

#include "services/quick_speak_service.h"
#include "utils/logging.h"
#include "utils/text_truncation.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("QuickSpeakMenu");
  return instance;
}

const QString kStyleSheet = QStringLiteral(
    "QMenu { padding: 4px; }"
    "QMenu::item { padding: 6px 20px 6px 20px; min-width: 200px; }"
    "QMenu::item:selected { background-color: #0d6efd; color: white; }"
    "QMenu::separator { height: 1px; background: #dee2e6; margin: 4px 8px 4px 8px; }");

// A '&' in a phrase is shown as itself, not taken as a keyboard accelerator.
QString escape_ampersands(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

int digit_of(const QKeyEvent *event) {
  // The keypad flag is ignored so keypad digits count too; any other modifier, such as Ctrl, makes
  // the key not a digit.
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return 0;
  // Key_0 and all other keys give 0, which callers read as no digit; 1 to 9 give their own value.
  return (event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) ? event->key() - Qt::Key_0 : 0;
}

}  // namespace

QuickSpeakMenu::QuickSpeakMenu(QuickSpeakService *store, QWidget *parent) : QMenu(parent), store_(store) {
  setObjectName(QStringLiteral("quick_speak_menu"));
  setTitle(QStringLiteral("Quick Speak"));
  setAccessibleName(QStringLiteral("Quick Speak"));
  setFocusPolicy(Qt::StrongFocus);
  setToolTipsVisible(true);
  setStyleSheet(kStyleSheet);
}

QString QuickSpeakMenu::caption_for(const QuickSpeakEntry &entry) {
  const QString display = entry.display_text();
  // Counted in code points: a 60-point text becomes its first 47 plus "...", exactly 50, while a
  // 50-point text is kept whole.
  if (!longer_than_code_points(display, MAX_DISPLAY_CHARS)) return display;
  return left_code_points(display, MAX_DISPLAY_CHARS - 3) + QStringLiteral("...");
}

void QuickSpeakMenu::refresh_entries() {
  clear();
  // clear() has deleted the old actions, so the list must not keep pointers to them.
  phrase_actions_.clear();
  try {
    if (!store_) throw std::runtime_error("no phrase store");
    store_->load_entries();
    const auto entries = store_->get_entries();
    if (entries.isEmpty()) {
      add_notice(QStringLiteral("No phrases configured"), QStringLiteral("Configure Phrases in Settings..."));
    } else {
      add_phrases(entries);
    }
  } catch (const std::exception &e) {
    logger()->error("Error loading Quick Speak phrases: {}", e.what());
    // Items added before the failure are dropped so the menu holds only the notice.
    clear();
    phrase_actions_.clear();
    add_notice(QStringLiteral("Error loading phrases"), QStringLiteral("Configure Phrases..."));
  }
}

void QuickSpeakMenu::add_phrases(const QList<QuickSpeakEntry> &entries) {
  phrase_actions_.reserve(entries.size());
  for (const auto &entry : entries) {
    const int number = static_cast<int>(phrase_actions_.size()) + 1;
    QString caption = escape_ampersands(caption_for(entry));
    // The caption is escaped first so only the number's '&' becomes the accelerator: entry 3 with
    // "A&B" reads "&3  A&&B".
    if (number <= NUMBERED_PHRASES) caption = QStringLiteral("&%1  %2").arg(number).arg(caption);
    auto *action = addAction(caption);
    // The tooltip shows the full text, and only when that text, not the caption, is over the
    // limit.
    if (longer_than_code_points(entry.text, MAX_DISPLAY_CHARS)) action->setToolTip(entry.text);
    const QString text = entry.text;
    // The text is captured by value, and the full text is sent, not the shortened caption.
    connect(action, &QAction::triggered, this, [this, text] { Q_EMIT phrase_selected(text); });
    phrase_actions_.append(action);
  }
  addSeparator();
  connect(addAction(QStringLiteral("Configure Phrases...")), &QAction::triggered, this,
          &QuickSpeakMenu::open_settings_requested);
}

void QuickSpeakMenu::add_notice(const QString &notice, const QString &configure_text) {
  addAction(notice)->setEnabled(false);
  addSeparator();
  connect(addAction(configure_text), &QAction::triggered, this, &QuickSpeakMenu::open_settings_requested);
}

void QuickSpeakMenu::show_at_button(QWidget *button, bool highlight_first) {
  refresh_entries();
  popup(button->mapToGlobal(QPoint(0, button->height())));
  if (highlight_first) {
    for (auto *action : actions()) {
      // In the notice case the first enabled item is the configure action, since the notice itself
      // is disabled.
      if (action->isEnabled() && !action->isSeparator()) {
        setActiveAction(action);
        break;
      }
    }
  }
}

void QuickSpeakMenu::activate_and_close(QAction *action) {
  // The menu closes before the action runs, so whatever the phrase triggers happens with the menu
  // already gone.
  close();
  action->trigger();
}

void QuickSpeakMenu::keyPressEvent(QKeyEvent *event) {
  if (const int digit = digit_of(event)) {
    // Keys 1-9 speak the phrase with that number; a missing one does nothing.
    if (digit <= phrase_actions_.size()) activate_and_close(phrase_actions_.at(digit - 1));
    // The digit is consumed even when no phrase has that number, so it never reaches QMenu.
    event->accept();
    return;
  }
  // Enter, Escape and the arrows keep Qt's own menu behaviour: Enter chooses the highlighted
  // item only when it is enabled, and otherwise leaves the menu open.
  QMenu::keyPressEvent(event);
}

}  // namespace ondrel
