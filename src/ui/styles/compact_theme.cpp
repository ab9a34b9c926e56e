/*
 * Builds the compact window's style sheet from one of two fixed colour palettes, "dark" and
 * "light". One template rule set is filled with the chosen palette. apply_compact_theme looks up a
 * name, sets the sheet on a window and repolishes it. It records the normalised name in a
 * function-local static, which applied_compact_theme reads back. Names other than the two palettes
 * yield no sheet and leave the recorded name unchanged.
 */
#include "ui/styles/compact_theme.h"

#include <QStyle>
#include <QWidget>

namespace ondrel {

namespace {

// Fields in declaration order fill the template's %1 to %8: window, surface, border, text, muted,
// accent, hover, checked. Each value goes through QLatin1String, so it must be Latin-1 text.
struct Palette {
  const char *window;
  const char *surface;
  const char *border;
  const char *text;
  const char *muted;
  const char *accent;
  const char *hover;
  const char *checked;
};

// A single multi-argument arg() call replaces all eight placeholders in one pass. A "%" inside a
// colour value is therefore not substituted again. A placeholder used several times, such as %3
// for borders, gets the same value in each place.
QString build(const Palette &p) {
  return QStringLiteral(R"(
QMainWindow[class="compact"], QWidget#central_widget, QDialog, QMessageBox { background: %1; color: %4; }
QDialog QPushButton, QMessageBox QPushButton { padding: 4px 12px; min-height: 18px; }
QWidget#custom_title_bar { background: %2; border-bottom: 1px solid %3; }
QLabel#title_label { color: %4; font-weight: bold; }
QPushButton#minimize_button, QPushButton#maximize_button, QPushButton#close_button {
  background: transparent; color: %4; border: none; font-size: 14px; }
QPushButton#minimize_button:hover, QPushButton#maximize_button:hover { background: %7; }
QPushButton#close_button:hover { background: #c42b1c; color: white; }
QPlainTextEdit { background: %2; color: %4; border: 1px solid %3; border-radius: 4px; padding: 2px;
  selection-background-color: %6; }
QPlainTextEdit:focus { border: 1px solid %6; }
QPushButton { background: %2; color: %4; border: 1px solid %3; border-radius: 4px; padding: 0px 4px; }
QPushButton:hover { background: %7; }
QPushButton:disabled { color: %5; background: %1; border: 1px dashed %3; }
QPushButton:checked { background: %8; border: 1px solid %6; }
QPushButton:focus { border: 1px solid %6; }
QPushButton#emotion_custom_button[active="true"] { background: %8; border: 1px solid %6; }
QLabel { color: %4; }
QLabel#voice_label { color: %5; }
QStatusBar { background: %2; color: %5; border-top: 1px solid %3; }
QStatusBar::item { border: none; }
QLabel[class="caption"] { color: %5; }
QLabel[status="error"] { color: #dc3545; }
QLabel[status="warning"] { color: #e0a800; }
QLabel[status="success"] { color: #28a745; }
QLabel[status="info"] { color: %5; }
QLabel[class="conflict-warning"] { color: #e0a800; border: 1px solid #e0a800; border-radius: 4px; padding: 4px; }
QToolTip { background: %2; color: %4; border: 1px solid %3; }
QSlider::groove:horizontal { height: 4px; background: %3; border-radius: 2px; }
QSlider::handle:horizontal { background: %6; width: 10px; margin: -4px 0; border-radius: 5px; }
QTabWidget::pane { background: %1; border: 1px solid %3; }
QTabWidget QScrollArea, QTabWidget QScrollArea > QWidget > QWidget { background: %1; }
QListWidget, QTableWidget { background: %2; color: %4; border: 1px solid %3; alternate-background-color: %7;
  selection-background-color: %6; selection-color: white; gridline-color: %3; }
QHeaderView::section { background: %1; color: %4; border: 1px solid %3; padding: 2px 4px; }
QScrollBar:vertical { background: %1; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %3; min-height: 20px; border-radius: 4px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QTabBar::tab { background: %2; color: %5; border: 1px solid %3; padding: 4px 10px; }
QTabBar::tab:selected { background: %1; color: %4; border-bottom-color: %1; }
QGroupBox { color: %4; border: 1px solid %3; border-radius: 4px; margin-top: 16px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QLineEdit, QComboBox { background: %2; color: %4; border: 1px solid %3; border-radius: 4px; padding: 2px 4px; }
QLineEdit:focus, QComboBox:focus { border: 1px solid %6; }
QComboBox:disabled, QLineEdit:disabled { color: %5; }
QComboBox QAbstractItemView { background: %2; color: %4; selection-background-color: %6; }
QRadioButton, QCheckBox { color: %4; }
QToolButton { background: %2; border: 1px solid %3; border-radius: 4px; }
QToolButton:disabled { background: %1; }
)")
      .arg(QLatin1String(p.window), QLatin1String(p.surface), QLatin1String(p.border), QLatin1String(p.text),
           QLatin1String(p.muted), QLatin1String(p.accent), QLatin1String(p.hover), QLatin1String(p.checked));
}

}  // namespace

std::optional<QString> compact_theme_style_sheet(const QString &theme_name) {
  // Both palettes are function-local statics, built once on the first call.
  static const Palette dark{"#2b2b2b", "#333333", "#444444", "#f0f0f0", "#a0a0a0", "#3d8ee8", "#3d3d3d", "#264f78"};
  static const Palette light{"#f5f5f5", "#ffffff", "#c8c8c8", "#1e1e1e", "#606060", "#1a73e8", "#e8e8e8", "#cfe3fc"};
  // The lookup ignores case and surrounding spaces: " Dark " becomes "dark" and finds the dark
  // palette.
  const QString name = theme_name.trimmed().toLower();
  if (name == QLatin1String("dark")) return build(dark);
  if (name == QLatin1String("light")) return build(light);
  return std::nullopt;
}

QString fallback_style_sheet() {
  // A single rule that styles only the main window.
  return QStringLiteral("QMainWindow { background-color: #2b2b2b; color: white; }");
}

namespace {
// Holds "dark" until apply_compact_theme succeeds for the first time.
QString &last_applied_theme() {
  static QString name = QStringLiteral("dark");
  return name;
}
}  // namespace

QString applied_compact_theme() { return last_applied_theme(); }

bool apply_compact_theme(QWidget *window, const QString &theme_name) {
  // A null window or an unknown name returns false before the recorded name is touched.
  if (!window) return false;
  const auto sheet = compact_theme_style_sheet(theme_name);
  if (!sheet) return false;
  // The stored name is normalised the same way as in the lookup, so " Light" is recorded as
  // "light".
  last_applied_theme() = theme_name.trimmed().toLower();
  window->setStyleSheet(*sheet);
  // Unpolishing and polishing makes the style re-evaluate the window against the new sheet,
  // including property selectors such as class="compact".
  window->style()->unpolish(window);
  window->style()->polish(window);
  return true;
}

}  // namespace ondrel
