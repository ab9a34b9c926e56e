// The main window's look: its theme at start and from the settings, the fallback chain,
// and the re-application after the native window was re-created.
#include <QStyle>

#include "ui/main_window.h"
#include "ui/styles/fallback_style.h"
#include "ui/styles/theme_manager.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("MainWindow");
  return instance;
}

}  // namespace

void MainWindow::apply_initial_theme() {
  auto *themes = get_theme_manager();
  connect(themes, &ThemeManager::theme_changed, this,
          [](const QString &theme_name) { logger()->info("Theme changed to: {}", theme_name); });
  connect(themes, &ThemeManager::theme_load_failed, this, &MainWindow::on_theme_load_failed);
  // Dark until the settings say otherwise.
  apply_theme_chain({QStringLiteral("dark"), QStringLiteral("light")});
}

void MainWindow::apply_theme_chain(const QStringList &names) {
  const bool was_applying = applying_theme_;
  applying_theme_ = true;
  QStringList choices = names;
  choices.removeAll(QString());
  choices.removeDuplicates();
  bool applied = false;
  for (const QString &name : choices) {
    if (get_theme_manager()->apply_theme(name, this)) {
      applied_theme_ = name;
      applied = true;
      break;
    }
    logger()->warn("Theme '{}' could not be applied", name);
  }
  if (!applied) apply_fallback_style();
  applying_theme_ = was_applying;
}

void MainWindow::apply_fallback_style() {
  logger()->warn("No theme could be applied: using the built-in style");
  applied_theme_.clear();
  try {
    setStyleSheet(fallback_style_sheet());
  } catch (const std::exception &e) {
    logger()->error("The built-in style failed: {}", e.what());
    setStyleSheet(last_resort_style_sheet());
  }
}

// A failure announced while this window runs its own chain is handled by the chain. Others
// (a theme validated or applied elsewhere, say by the settings dialog) leave this window's
// look as it is: its own style sheet is still set and still works.
void MainWindow::on_theme_load_failed(const QString &theme_name, const QString &error_message) {
  if (applying_theme_) return;
  logger()->warn("Theme '{}' failed elsewhere ({}); the window keeps its look", theme_name, error_message);
}

void MainWindow::reapply_theme() {
  setStyleSheet(QString());
  setProperty("class", QStringLiteral("compact"));
  style()->unpolish(this);
  style()->polish(this);
  apply_theme_chain({settings_ ? settings_->ui_theme : QString(), QStringLiteral("dark")});
  if (applied_theme_.isEmpty()) return;
  for (QWidget *widget : findChildren<QWidget *>()) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
  }
  repaint();
}

}  // namespace ondrel
