// The engine choice on the settings dialog's TTS tab: it shows the stored
// engines and hands the edited ones back. With ONDREL_SCREENSHOT set, the tab
// is also saved as a picture there (for looking at it under Xvfb).
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/components/settings_dialog.h"

namespace ondrel {
namespace {

// Looks a child up by object name; a missing one is recorded as a failure naming it, but the test
// goes on with nullptr so that the caller's single ASSERT_TRUE can stop it.
template <typename T>
T *child(QWidget &dialog, const char *name) {
  T *found = dialog.findChild<T *>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST(SettingsEngineChoice, TheTtsTabShowsTheStoredEnginesAndStoresTheEditedOnes) {
  test::TempAppRoot root;
  // The dialog gets this shared object, and the last check proves the original keeps "qwen3" after
  // the edits. The config directory points into the temporary root.
  auto settings = std::make_shared<AppSettings>(AppSettings::create());
  settings->config_directory = root.file(QStringLiteral("config"));
  settings->tts_engine = QStringLiteral("qwen3");
  settings->python_interpreter = QStringLiteral("/opt/venv/bin/python");
  QWidget window;
  SettingsDialog dialog(settings, &window);
  dialog.setWindowModality(Qt::NonModal);

  auto *tts = child<QComboBox>(dialog, "tts_engine_combo");
  auto *recognition = child<QComboBox>(dialog, "recognition_engine_combo");
  auto *python = child<QLineEdit>(dialog, "python_interpreter_edit");
  auto *models = child<QLineEdit>(dialog, "tts_models_directory_edit");
  ASSERT_TRUE(tts && recognition && python && models);
  // currentData is the stored key and currentText its display label, so checking both proves that
  // the item was picked by its key "qwen3".
  EXPECT_EQ(tts->currentData().toString(), QStringLiteral("qwen3"));
  EXPECT_EQ(tts->currentText(), QStringLiteral("Qwen3-TTS (Python)"));
  EXPECT_EQ(recognition->currentData().toString(), QStringLiteral("builtin"));
  EXPECT_EQ(python->text(), QStringLiteral("/opt/venv/bin/python"));
  EXPECT_TRUE(models->text().isEmpty());

  if (const QByteArray shot = qgetenv("ONDREL_SCREENSHOT"); !shot.isEmpty()) {
    dialog.navigate_to_custom_emotion();  // opens the TTS tab
    dialog.resize(760, 900);
    dialog.show();
    // The wait lets the resize and show events be processed, so the grabbed picture shows the
    // laid-out tab.
    QTest::qWait(300);
    dialog.grab().save(QString::fromLocal8Bit(shot));
  }

  // findData gives -1 for an unknown key, and index -1 leaves the combo with no item, so these
  // lines depend on "builtin" and "whisper" being offered.
  tts->setCurrentIndex(tts->findData(QStringLiteral("builtin")));
  recognition->setCurrentIndex(recognition->findData(QStringLiteral("whisper")));
  // A blank-only interpreter and a padded models path check that get_current_settings trims: "   "
  // becomes the default "python3" and " /data/qwen " becomes "/data/qwen".
  python->setText(QStringLiteral("   "));
  models->setText(QStringLiteral(" /data/qwen "));
  const AppSettings stored = dialog.get_current_settings();
  EXPECT_EQ(stored.tts_engine, QStringLiteral("builtin"));
  EXPECT_EQ(stored.recognition_engine, QStringLiteral("whisper"));
  EXPECT_EQ(stored.python_interpreter, QStringLiteral("python3"));  // blank means the default
  EXPECT_EQ(stored.tts_models_directory, QStringLiteral("/data/qwen"));
  EXPECT_EQ(settings->tts_engine, QStringLiteral("qwen3")) << "the dialog edits a copy";
}

}  // namespace
}  // namespace ondrel
