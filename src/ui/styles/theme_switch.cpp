/*
 * Connects the settings dialogs to the shared theme manager. It reports "dark" until a theme has
 * been applied, and it reloads the style sheet from its file on every switch.
 */
#include "ui/styles/theme_switch.h"

#include <QWidget>

#include "ui/styles/theme_manager.h"

namespace ondrel {

QString theme_in_effect() {
  const QString current = get_theme_manager()->get_current_theme();
  return current.isEmpty() ? QStringLiteral("dark") : current;
}

bool switch_theme(QWidget *window, const QString &theme_name) {
  ThemeManager *themes = get_theme_manager();
  // With the cache emptied, a theme other than the current one is read from its file again, so
  // edits made on disk take effect.
  themes->clear_cache();
  return themes->switch_theme(theme_name, window);
}

}  // namespace ondrel
