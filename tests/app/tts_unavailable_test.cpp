// A start in which the speech service cannot start still shows the window,
// with the TTS indicator in error and "TTS Unavailable", and stays usable.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

#include "app/ondrel_app.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/private_runtime_dir.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/components/service_status_bar.h"
#include "ui/main_window.h"

namespace ondrel {
namespace {

TEST(TtsUnavailableStart, WindowShowsTheErrorAndStaysUsable) {
  // The speech service keeps its replay file in "<runtime folder>/ondrel";
  // a plain file in that place keeps the service from starting.
  QTemporaryDir runtime;
  std::optional<test::PrivateRuntimeDir> private_runtime(std::in_place, runtime.path());
  test::write_file(QDir(runtime.path()).filePath(QStringLiteral("ondrel")), "not a folder");

  test::TempAppRoot root;
  OndrelApp app(qobject_cast<QApplication *>(QCoreApplication::instance()));
  ASSERT_TRUE(test::run(app.initialize_async()));
  private_runtime.reset();

  ASSERT_NE(app.tts_service(), nullptr);
  EXPECT_EQ(app.tts_service()->status(), ServiceStatus::ERROR);
  MainWindow *window = app.main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // "Service issues detected" shows for five seconds, then the lasting text returns.
  EXPECT_TRUE(test::process_events_until(
      [&] { return window->status_text() == QStringLiteral("TTS Unavailable"); }, std::chrono::seconds(8)))
      << window->status_text().toStdString();
  auto *indicator = window->service_status_bar()->get_indicator(QStringLiteral("TTS"));
  ASSERT_NE(indicator, nullptr);
  ASSERT_TRUE(indicator->get_current_status().has_value());
  EXPECT_EQ(indicator->get_current_status()->health_status, ServiceHealthStatus::ERROR);

  // Still usable: a speak request is answered instead of hanging.
  window->text_input()->setPlainText(QStringLiteral("Can anyone hear me?"));
  QTest::keyClick(window->text_input(), Qt::Key_Return);
  EXPECT_TRUE(test::process_events_until([&] {
    return window->status_text() == QStringLiteral("TTS service not available");
  }));
  test::run(app.cleanup_async());
}

}  // namespace
}  // namespace ondrel
