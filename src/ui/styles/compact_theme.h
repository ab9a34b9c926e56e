#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace ondrel {

// Style sheet of the compact window for "dark" or "light"; none for an unknown name.
std::optional<QString> compact_theme_style_sheet(const QString &theme_name);

// The last-resort style when no theme applies.
QString fallback_style_sheet();

// Applies the named theme to the window; false when the name is unknown.
bool apply_compact_theme(QWidget *window, const QString &theme_name);

// The name of the theme last applied ("dark" before any).
QString applied_compact_theme();

}  // namespace ondrel
