// The Voice Design Studio on a real X server (Xvfb) driven by real keys and
// pointer clicks from xdotool: opened from the main window, a description
// typed, five variants generated, one played (heard on the sound rig's
// speakers when the rig runs), New Voice; screenshots of every tab in both
// themes land in $ONDREL_SCREENSHOT_DIR (default: the system temporary folder).
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "support/x11_test_main.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "ui/dialogs/voice_design_studio/voice_variant_list.h"
#include "ui/main_window.h"
#include "ui/styles/theme_manager.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Spins the event loop for a fixed wall-clock time in slices of at most 5 ms, so repaints and
// incoming X events are handled while waiting.
void pump(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs xdotool and waits up to 10 s; a timeout or nonzero exit records a failure but the test goes
// on. The 40 ms pump lets Qt receive the synthetic X events before the caller checks anything.
void xdotool(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0)
    ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " failed";
  pump(40ms);
}

// Moves the real pointer to the widget's centre in screen coordinates and waits until Qt sees it
// there, so the click cannot land where the pointer was before. The wait's result is ignored;
// after 5 s the click is sent anyway.
void click_on(QWidget *widget) {
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
  test::process_events_until([&] { return QCursor::pos() == global; }, 5s);
  xdotool({"click", "1"});
}

// Keys go 30 ms apart and typed characters 10 ms apart so the application keeps up with the input.
void key(const QString &keys) { xdotool({"key", "--delay", "30", keys}); }
void type_text(const QString &text) { xdotool({"type", "--delay", "10", text}); }

// ONDREL_SCREENSHOT_DIR wins when set; mkpath creates missing parents and does nothing for an
// existing folder.
QString screenshot_dir() {
  const QString dir = qEnvironmentVariableIsSet("ONDREL_SCREENSHOT_DIR")
                          ? qEnvironmentVariable("ONDREL_SCREENSHOT_DIR")
                          : QDir::temp().filePath(QStringLiteral("ondrel_studio_screenshots"));
  QDir().mkpath(dir);
  return dir;
}

TEST(StudioDesktopTest, DesignAVoiceWithRealInputAndHearAVariant) {
  REQUIRE_X_SERVER();
  test::TempAppRoot root;
  test::copy_shipped_styles(root.path());
  // The cache is cleared so themes are looked up afresh after the styles were copied into the new
  // root.
  get_theme_manager()->clear_cache();
  QwenTTSService tts;
  ASSERT_TRUE(test::run(tts.start()));
  MainWindow window;
  window.set_tts_service(&tts);
  window.show_and_raise();
  // Main window at (40, 40) and studio at (460, 40) keep both on screen, so the screen points
  // computed for clicks reach the intended widgets.
  window.move(40, 40);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // Opened from the main window with its own key.
  key(QStringLiteral("ctrl+d"));
  // Ctrl+D goes to the active main window; the test waits until it reports an open studio.
  ASSERT_TRUE(test::process_events_until([&] { return window.voice_design_studio() != nullptr; }, 5s));
  auto *studio = qobject_cast<VoiceDesignStudioDialog *>(window.voice_design_studio());
  ASSERT_NE(studio, nullptr);
  studio->move(460, 40);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(studio));
  auto *panel = studio->description_panel();

  // Clicking gives the description box focus so the typed text goes there; the check then confirms
  // every character arrived.
  click_on(panel->description_edit());
  type_text(QStringLiteral("a warm, deep male voice, slow and calm"));
  EXPECT_EQ(panel->get_description(), "a warm, deep male voice, slow and calm");
  bool finished = false;
  // Connected before Generate is clicked so the signal cannot be missed; real generation of five
  // variants gets up to 60 s.
  QObject::connect(studio, &VoiceDesignStudioDialog::description_generation_finished, [&] { finished = true; });
  click_on(panel->generate_button());
  ASSERT_TRUE(test::process_events_until([&] { return finished; }, 60s));
  EXPECT_EQ(panel->variant_list()->get_complete_count(), 5);

  // Play variant 2 with the pointer; the rig's speakers hear it.
  std::unique_ptr<test::RigRecorder> recorder;
  // On CI a missing rig is a hard failure; elsewhere the audio check is skipped and only the
  // button and index states are checked.
  const bool rig = test::rig_available();
  if (!rig && qEnvironmentVariableIsSet("CI")) FAIL() << "the sound rig is not running in CI";
  if (rig) {
    // Records the ".monitor" source of the speakers sink, which carries what is played to those
    // speakers.
    recorder = std::make_unique<test::RigRecorder>(test::rig_speakers_sink() + QStringLiteral(".monitor"));
    ASSERT_TRUE(recorder->start());
  }
  // Index 1 is the second row.
  VoiceVariantRow *row = panel->variant_list()->get_variant_row(1);
  click_on(row->play_button());
  EXPECT_EQ(row->play_button()->text(), "Stop");
  EXPECT_EQ(panel->variant_list()->get_playing_index(), 1);
  // Without a known duration 2 s is assumed; the wait allows the length plus 5 s, e.g. 3.2 s gives
  // 8200 ms. Its result is ignored and the Play check below reports a timeout.
  const double seconds = row->get_duration().value_or(2.0);
  test::process_events_until([&] { return !panel->variant_list()->get_playing_index(); },
                             std::chrono::milliseconds(int(seconds * 1000) + 5000));
  EXPECT_EQ(row->play_button()->text(), "Play");
  if (recorder) {
    recorder->stop();
    // Sums all detected sound; a 3.2 s variant passes with more than 1.6 s heard, leaving room for
    // pauses.
    const auto segments = test::find_sound_segments(recorder->samples(), recorder->sample_rate_hz());
    double heard = 0.0;
    for (const auto &segment : segments) heard += segment.duration_seconds;
    EXPECT_GT(heard, seconds * 0.5) << "the variant was not heard on the speakers";
  }

  // Select it with a click on the row, then look at every tab in both themes.
  click_on(panel->variant_list()->get_variant_row(3));
  EXPECT_EQ(panel->get_selected_variant_index(), 3);
  const QString dir = screenshot_dir();
  // For each theme the three description sub-tabs are grabbed directly, then tabs 1 and 2 are
  // reached with Ctrl+2 and Ctrl+3, which also checks those shortcuts. Each 150 ms pump lets the
  // restyled widgets repaint before the grab.
  for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
    ASSERT_TRUE(get_theme_manager()->apply_theme(theme, &window));
    for (int sub = 0; sub < 3; ++sub) {
      studio->tab_widget()->setCurrentIndex(0);
      panel->sub_tabs()->setCurrentIndex(sub);
      pump(150ms);
      const QString name = QStringLiteral("studio_%1_description_%2.png").arg(theme).arg(sub);
      EXPECT_TRUE(studio->grab().save(QDir(dir).filePath(name)));
    }
    for (int tab = 1; tab < 3; ++tab) {
      key(QStringLiteral("ctrl+%1").arg(tab + 1));
      EXPECT_EQ(studio->tab_widget()->currentIndex(), tab);
      pump(150ms);
      EXPECT_TRUE(studio->grab().save(QDir(dir).filePath(QStringLiteral("studio_%1_tab_%2.png").arg(theme).arg(tab))));
    }
  }
  // Back on the first tab before New Voice.
  key(QStringLiteral("ctrl+1"));

  // New Voice, confirmed with the pointer on Yes.
  QTimer answer;
  answer.setInterval(20);
  // The confirmation box runs modally inside the click below, so this timer polls every 20 ms for
  // it; stopping before clicking Yes keeps the nested events of that click from firing the handler
  // again.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      answer.stop();
      click_on(box->button(QMessageBox::Yes));
    }
  });
  answer.start();
  click_on(studio->new_voice_button());
  // After Yes the description, the variants and every file in the session folder are gone.
  EXPECT_EQ(panel->get_description(), "");
  EXPECT_EQ(panel->variant_list()->get_complete_count(), 0);
  EXPECT_TRUE(QDir(studio->session_dir()).entryList(QDir::Files).isEmpty());

  key(QStringLiteral("Escape"));
  // Escape closes the studio, and the main window no longer reports one.
  EXPECT_TRUE(test::process_events_until([&] { return window.voice_design_studio() == nullptr; }, 5s));
  window.set_force_quit(true);
  window.close();
  test::run(tts.stop());
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) {
  ondrel::test::X11TestOptions options;
  options.plain_application = true;
  return ondrel::test::run_x11_tests(argc, argv, options);
}
