#pragma once

#include <QString>

class QWidget;

namespace ondrel {

// The one way the settings reach the program's theme, so the theme machinery behind it can
// change without touching the dialogs.

// The theme the program shows now ("dark" before any was applied).
QString theme_in_effect();

// Applies |theme_name| to |window| and every dialog it owns; false when it cannot be applied.
bool switch_theme(QWidget *window, const QString &theme_name);

}  // namespace ondrel
