// The two style sheets shipped with the program: they load, Qt parses them, and they style
// the same widgets: every object name and property the program's windows set for themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSet>

#include "support/qt_printers.h"
#include "support/shipped_styles.h"
#include "ui/styles/theme_manager.h"

namespace ondrel {
namespace {

QStringList g_style_warnings;

void collect_style_warnings(QtMsgType, const QMessageLogContext &, const QString &message) {
  if (message.contains(QLatin1String("parse")) || message.contains(QLatin1String("stylesheet")))
    g_style_warnings << message;
}

// Every "#object_name" and "[property=...]" a sheet selects on.
QSet<QString> hooks_of(const QString &sheet) {
  QSet<QString> hooks;
  QString without_comments = sheet;
  without_comments.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                             QRegularExpression::DotMatchesEverythingOption));
  static const QRegularExpression names(QStringLiteral("#([A-Za-z_][A-Za-z0-9_]*)"));
  static const QRegularExpression properties(QStringLiteral("\\[[A-Za-z]+=\"[^\"]*\"\\]"));
  // Only the selector part of each rule: colours like #ffffff live inside the braces.
  static const QRegularExpression rule(QStringLiteral("([^{}]*)\\{[^{}]*\\}"));
  for (auto match = rule.globalMatch(without_comments); match.hasNext();) {
    const QString selector = match.next().captured(1);
    for (auto name = names.globalMatch(selector); name.hasNext();) hooks.insert(name.next().captured(1));
    for (auto property = properties.globalMatch(selector); property.hasNext();) hooks.insert(property.next().captured(0));
  }
  return hooks;
}

class ShippedThemesTest : public ::testing::TestWithParam<const char *> {
 protected:
  ThemeManager themes_{test::shipped_styles_folder()};
  QString name() const { return QString::fromLatin1(GetParam()); }
};

TEST_P(ShippedThemesTest, LoadsAndQtParsesIt) {
  const ThemeValidation found = themes_.validate_theme(name());
  EXPECT_TRUE(found.exists && found.file_readable && found.content_valid && found.can_load);
  const QString sheet = themes_.cached_style_sheet(name()).value_or(QString());
  EXPECT_GT(sheet.size(), 1000);

  // Qt reports a sheet it cannot parse as a warning when a widget is polished with it.
  g_style_warnings.clear();
  const auto previous = qInstallMessageHandler(collect_style_warnings);
  {
    QMainWindow window;
    window.setProperty("class", QStringLiteral("compact"));
    ASSERT_TRUE(themes_.apply_theme(name(), &window));
    window.ensurePolished();
    window.show();
    QApplication::processEvents();
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(g_style_warnings.isEmpty()) << g_style_warnings.join(QLatin1Char('\n')).toStdString();
}

// Themes address widgets by these names and properties (main window, settings dialog,
// Voice Design Studio); each shipped theme must style every one of them.
TEST_P(ShippedThemesTest, StylesEveryHookTheWindowsSet) {
  ASSERT_TRUE(themes_.load_theme(name()));
  const QSet<QString> hooks = hooks_of(*themes_.cached_style_sheet(name()));
  const QStringList expected = {
      // Main window, title bar, emotion selector, microphone strip, status indicators.
      "quick_speak_button", "generate_button", "replay_button", "clear_button", "settings_button", "voice_label",
      "custom_title_bar", "title_label", "minimize_button", "maximize_button", "close_button",
      "[class=\"compact\"]", "[class=\"service-status-bar\"]", "[class=\"caption\"]", "[status=\"success\"]",
      "[status=\"error\"]", "emotion_button_neutral", "emotion_button_happy", "emotion_button_sad",
      "emotion_button_angry", "emotion_button_flirtatious", "emotion_custom_button", "[active=\"true\"]",
      "mic_volume_label", "quick_speak_menu", "text_input",
      // Settings: status lines and the device conflict warning.
      "[status=\"info\"]", "[status=\"warning\"]", "[class=\"conflict-warning\"]",
      // Voice Design Studio and its panels.
      "dialog_title", "dialog_description", "voice_design_studio_tabs", "new_voice_button", "cancel_button",
      "description_sub_tabs", "imagine_tab", "create_tab", "clone_tab", "vocal_recipe_formula",
      "delete_template_button", "voice_description_edit", "preview_text_edit", "generate_progress_bar",
      "generate_progress_label", "refine_button", "clone_selected_file_label",
      "clone_duration_value", "clone_format_value", "clone_warning_label",
      "clone_transcript_edit", "clone_transcribe_progress", "clone_transcribe_status",
      "clone_proceed_button", "emotion_tabs", "proceed_status",
      "proceed_to_refinement_button", "voice_description_display", "emotion_instruction_edit",
      "generate_neutral_button", "generate_flirtatious_button", "emotion_label_happy", "status_label_angry",
      "current_tier_label", "variant_list_status", "audio_duration_label", "audio_status_label", "error_label",
      "category_display", "create_button", "save_button",
  };
  for (const QString &hook : expected) EXPECT_TRUE(hooks.contains(hook)) << hook.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ShippedThemesTest, ::testing::Values("dark", "light"));

// A rule added to one theme and forgotten in the other leaves widgets unstyled there.
TEST(ShippedThemesParityTest, BothThemesSelectTheSameWidgets) {
  ThemeManager themes(test::shipped_styles_folder());
  ASSERT_TRUE(themes.load_theme(QStringLiteral("dark")));
  ASSERT_TRUE(themes.load_theme(QStringLiteral("light")));
  const QSet<QString> dark = hooks_of(*themes.cached_style_sheet(QStringLiteral("dark")));
  const QSet<QString> light = hooks_of(*themes.cached_style_sheet(QStringLiteral("light")));
  EXPECT_EQ(QStringList(QSet<QString>(dark).subtract(light).values()), QStringList());
  EXPECT_EQ(QStringList(QSet<QString>(light).subtract(dark).values()), QStringList());
  EXPECT_GT(dark.size(), 60);
}

}  // namespace
}  // namespace ondrel
