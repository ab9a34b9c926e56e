/*
 * Supplies two built-in style sheets that need no file. One is a complete light compact look; the
 * other is a single-rule last resort. main_window_theme's apply_fallback_style sets the first when
 * no theme in its chain applies. It sets the second if setting the first throws.
 */
#include "ui/styles/fallback_style.h"

namespace ondrel {

// The buttons' padding would leave no room inside the window's small fixed-size buttons
// (24 and 28 pixels): their icons and emoji need all of it.
QString fallback_style_sheet() {
  // The zero-padding rule for the listed buttons uses ID selectors, which are more specific than
  // the plain QPushButton rule. It therefore overrides that rule's 6px 12px padding and min-height
  // of 16px. A 12px radius is half of a 24-pixel side, so such a button is drawn round.
  return QStringLiteral(R"(
QMainWindow {
  background-color: #f8f9fa;
  font-family: "Segoe UI", Arial, sans-serif;
  font-size: 8pt;
  color: #212529;
}
QLabel { color: #495057; font-weight: 500; padding: 1px 0px; }
QPushButton {
  background-color: #0d6efd; color: white; border: none; padding: 6px 12px; border-radius: 4px;
  font-weight: 500; font-size: 8pt; min-height: 16px;
}
QPushButton:hover { background-color: #0b5ed7; }
QPushButton:pressed { background-color: #0a58ca; }
QPushButton:disabled { background-color: #6c757d; color: #adb5bd; border: 1px solid #495057; }
QPushButton#generate_button { background-color: #28a745; border-radius: 12px; }
QPushButton#generate_button:hover { background-color: #218838; }
QPushButton#generate_button:pressed { background-color: #1e7e34; }
QPushButton#generate_button:disabled { background-color: #6c757d; }
QPushButton#replay_button { background-color: #17a2b8; border-radius: 12px; }
QPushButton#replay_button:hover { background-color: #138496; }
QPushButton#replay_button:pressed { background-color: #117a8b; }
QPushButton#replay_button:disabled { background-color: #6c757d; }
QPushButton#clear_button { background-color: #6c757d; border-radius: 12px; }
QPushButton#clear_button:hover { background-color: #5a6268; }
QPushButton#clear_button:pressed { background-color: #545b62; }
QPushButton#quick_speak_button, QPushButton#generate_button, QPushButton#replay_button, QPushButton#clear_button,
QPushButton#settings_button, QPushButton#emotion_button_neutral, QPushButton#emotion_button_happy,
QPushButton#emotion_button_sad, QPushButton#emotion_button_angry, QPushButton#emotion_button_flirtatious,
QPushButton#minimize_button, QPushButton#maximize_button, QPushButton#close_button {
  padding: 0px; min-height: 0px;
}
QComboBox {
  border: 1px solid #dee2e6; border-radius: 4px; padding: 4px 8px; background-color: white; font-size: 8pt;
}
QLineEdit {
  border: 1px solid #dee2e6; border-radius: 4px; padding: 6px 8px; background-color: white; font-size: 8pt;
  min-height: 20px;
}
QPlainTextEdit, QTextEdit {
  border: 1px solid #dee2e6; border-radius: 4px; padding: 6px 8px; background-color: white; font-size: 8pt;
}
QStatusBar {
  background-color: #f1f3f4; border-top: 1px solid #dee2e6; font-size: 7pt; color: #6c757d; padding: 2px 6px;
}
)");
}

// Sets only the main window's background and text colour; every child keeps its native look.
QString last_resort_style_sheet() { return QStringLiteral("QMainWindow { background-color: #2b2b2b; color: white; }"); }

}  // namespace ondrel
