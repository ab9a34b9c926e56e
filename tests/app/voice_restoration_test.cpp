// The voice picked in one run is active again shortly after the next start,
// from the saved settings alone.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "ui/components/emotion_selector.h"
#include "ui/main_window.h"
#include "utils/wav_writer.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class VoiceRestorationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    voices_ = root_.file(QStringLiteral("voice_files"));
    ASSERT_TRUE(QDir().mkpath(voices_));
    std::vector<float> hum(16000 * 2);
    for (size_t i = 0; i < hum.size(); ++i) hum[i] = 0.3f * float(std::sin(double(i) * 0.07));
    for (const char *name : {"Reader", "Narrator"})
      ASSERT_TRUE(write_wav_file(voices_ + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".wav"), hum, 16000));
  }

  // One run of the program; |during| sees it once it is up.
  void run_program(const std::function<void(OndrelApp &)> &during) {
    OndrelApp app(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app.initialize_async()));
    during(app);
    test::run(app.cleanup_async());
    // Only the settings remember the voice: the library's own cache is gone.
    QFile::remove(root_.file(QStringLiteral("config/.voice_cache.json")));
  }

  test::TempAppRoot root_;
  QString voices_;
};

TEST_F(VoiceRestorationTest, TheSavedVoiceIsActiveAgainAfterARestart) {
  run_program([](OndrelApp &app) {
    app._on_voice_changed(QStringLiteral("Reader"));
    ASSERT_TRUE(test::process_events_until([&] { return app.settings()->selected_voice_profile == QStringLiteral("Reader"); }, 10s));
  });
  test::LogCapture log;
  run_program([&](OndrelApp &app) {
    EXPECT_TRUE(test::process_events_until(
        [&] { return log.contains(QStringLiteral("Successfully restored voice selection: Reader")); }, 20s))
        << log.text().toStdString();
    const auto active = app.voice_manager()->get_active_profile();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->name, QStringLiteral("Reader"));
    // A cloned voice has no emotion control: after the restart its buttons used to be enabled
    // again, offering emotions it cannot speak.
    ASSERT_NE(app.main_window(), nullptr);
    EXPECT_FALSE(app.main_window()->emotion_selector()->is_emotion_enabled());
  });
  EXPECT_TRUE(log.contains(QStringLiteral("Restoring voice selection from saved configuration")));
}

TEST_F(VoiceRestorationTest, AVoiceWhoseRecordingIsGoneGivesWayToAFallback) {
  run_program([](OndrelApp &app) {
    app._on_voice_changed(QStringLiteral("Reader"));
    ASSERT_TRUE(test::process_events_until([&] { return app.settings()->selected_voice_profile == QStringLiteral("Reader"); }, 10s));
  });
  ASSERT_TRUE(QFile::remove(voices_ + QStringLiteral("/Reader.wav")));
  test::LogCapture log;
  run_program([&](OndrelApp &app) {
    EXPECT_TRUE(test::process_events_until(
        [&] { return log.contains(QStringLiteral("Successfully restored voice selection: ")); }, 20s))
        << log.text().toStdString();
    const auto active = app.voice_manager()->get_active_profile();
    ASSERT_TRUE(active.has_value());
    EXPECT_NE(active->name, QStringLiteral("Reader"));
    EXPECT_EQ(app.settings()->selected_voice_profile, active->name) << "the fallback is saved";
  });
}

}  // namespace
}  // namespace ondrel
