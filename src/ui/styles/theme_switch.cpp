#include "ui/styles/theme_switch.h"

#include <QWidget>

#include "ui/styles/compact_theme.h"

namespace ondrel {

QString theme_in_effect() { return applied_compact_theme(); }

bool switch_theme(QWidget *window, const QString &theme_name) { return apply_compact_theme(window, theme_name); }

}  // namespace ondrel
