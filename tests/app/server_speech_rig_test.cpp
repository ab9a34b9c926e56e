// The window speaking through a speech server, in the sound rig with the real
// program: the stand-in server sends the first 0.4 s of the sentence at once
// and the rest 3 s later, and the first sound is on the cable long before the
// server has finished: the sentence plays as it arrives.
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/stand_in_speech_server.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ServerSpeechRigTest, TheFirstSoundReachesTheCableWithinASecondOfEnter) {
  ONDREL_REQUIRE_RIG();
  test::StandInSpeechServer server({QStringLiteral("--mode"), QStringLiteral("split"), QStringLiteral("--first-seconds"),
                                    QStringLiteral("0.4"), QStringLiteral("--delay"), QStringLiteral("3")});
  ASSERT_TRUE(server.started());
  test::TempAppRoot root;
  auto app = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
  ASSERT_TRUE(test::run(app->initialize_async()));
  MainWindow *window = app->main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(app->settings()->virtual_microphone_device_id.has_value());

  auto changed = std::make_shared<AppSettings>(*app->settings());
  changed->tts_engine = QStringLiteral("server");
  changed->tts_server_url = server.base_url();
  app->_on_settings_changed(changed);
  test::process_events_until([] { return false; }, 500ms);  // the engine switch settles

  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(cable.start());
  window->text_input()->setPlainText(QStringLiteral("One sentence that the server sends in two parts, slowly."));
  const auto pressed = Clock::now();
  QTest::keyClick(window->text_input(), Qt::Key_Return);
  ASSERT_TRUE(test::process_events_until([&] { return window->status_text() == QStringLiteral("Audio playback completed"); }, 30s))
      << window->status_text().toStdString();
  cable.stop();

  ASSERT_EQ(server.requests("/audio/speech").size(), 1u);
  const auto samples = cable.samples();
  size_t from = 0;
  while (from < samples.size() && cable.time_of_sample(from) < pressed) from += 480;
  const auto onset = test::find_onset(samples, 0.01, from);
  ASSERT_TRUE(onset) << "nothing reached the cable";
  const double first_sound_ms = std::chrono::duration<double, std::milli>(cable.time_of_sample(*onset) - pressed).count();
  std::cout << "Enter -> first sound on the cable through the server: " << first_sound_ms << " ms\n";
  EXPECT_LT(first_sound_ms, 1000.0) << "the first 0.4 s must play while the server still holds the rest (3 s)";
  test::run(app->cleanup_async());
}

}  // namespace
}  // namespace ondrel
