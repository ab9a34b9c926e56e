/*
 * Checks ServiceStatusBar and ServiceStatusIndicator. The bar keeps one indicator per service
 * name. Each indicator shows a symbol or, in dot mode, a coloured disc, and a tool tip built from
 * the last ServiceStatusInfo it received. Loading overrides health while it lasts. The bar's
 * overall health ignores services that have not reported and follows the worst reported one. A
 * left click reports the service name through service_status_clicked. Pulsing, uptime formatting
 * and tool tip text are checked on single indicators.
 */
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QSignalSpy>
#include <QTest>

#include "support/async_test.h"
#include "ui/components/service_status_bar.h"

namespace ondrel {
namespace {

// Builds the status of a running service with only its name and health set; tests fill in other
// fields as needed.
ServiceStatusInfo status_of(const QString &name, ServiceHealthStatus health) {
  ServiceStatusInfo info;
  info.service_name = name;
  info.status = ServiceStatus::RUNNING;
  info.health_status = health;
  return info;
}

TEST(ServiceStatusBarTest, NewIndicatorIsUnknown) {
  ServiceStatusBar bar;
  auto *tts = bar.add_service(QStringLiteral("TTS"));
  EXPECT_EQ(tts->symbol(), QString::fromUtf8("\u26AA"));
  EXPECT_EQ(tts->toolTip(), QStringLiteral("TTS: Status unknown"));
  // Adding a name that exists returns the same indicator, so the count stays at one.
  EXPECT_EQ(bar.add_service(QStringLiteral("TTS")), tts);  // no duplicate
  EXPECT_EQ(bar.get_service_count(), 1);
}

TEST(ServiceStatusBarTest, LoadingOverridesHealthUntilItEnds) {
  ServiceStatusBar bar;
  bar.update_service_status(QStringLiteral("TTS"), status_of("TTS", ServiceHealthStatus::HEALTHY));
  // update_service_status on a new name adds its indicator, which get_indicator then finds.
  auto *tts = bar.get_indicator(QStringLiteral("TTS"));
  bar.set_service_loading(QStringLiteral("TTS"), true);
  EXPECT_EQ(tts->symbol(), QString::fromUtf8("\U0001F7E1"));
  bar.set_service_loading(QStringLiteral("TTS"), false);
  // Ending the loading state brings back the health symbol that was stored underneath it.
  EXPECT_EQ(tts->symbol(), QString::fromUtf8("\U0001F7E2"));
  bar.set_service_loading(QStringLiteral("Nope"), true);  // unknown names are ignored
  EXPECT_EQ(bar.get_service_count(), 1);
}

TEST(ServiceStatusBarTest, OverallHealthUsesOnlyReportedServices) {
  ServiceStatusBar bar;
  EXPECT_EQ(bar.get_overall_health(), ServiceHealthStatus::UNKNOWN);
  bar.add_service(QStringLiteral("TTS"));
  bar.add_service(QStringLiteral("Mic"));
  // Services that were added but never reported still leave the overall health unknown.
  EXPECT_EQ(bar.get_overall_health(), ServiceHealthStatus::UNKNOWN);
  bar.update_service_status(QStringLiteral("TTS"), status_of("TTS", ServiceHealthStatus::HEALTHY));
  EXPECT_EQ(bar.get_overall_health(), ServiceHealthStatus::HEALTHY);
  bar.update_service_status(QStringLiteral("Mic"), status_of("Mic", ServiceHealthStatus::WARNING));
  EXPECT_EQ(bar.get_overall_health(), ServiceHealthStatus::WARNING);
  // A status for an unknown name adds it, and the error now outranks the warning.
  bar.update_service_status(QStringLiteral("Audio"), status_of("Audio", ServiceHealthStatus::ERROR));
  EXPECT_EQ(bar.get_overall_health(), ServiceHealthStatus::ERROR);
  EXPECT_EQ(bar.get_service_names(), (QStringList{"TTS", "Mic", "Audio"}));  // unknown name added at the end
  EXPECT_TRUE(bar.remove_service(QStringLiteral("Audio")));
  EXPECT_FALSE(bar.remove_service(QStringLiteral("Audio")));
  // Removing the erroring service falls back to the warning.
  EXPECT_EQ(bar.get_overall_health(), ServiceHealthStatus::WARNING);
}

TEST(ServiceStatusBarTest, ToolTipLines) {
  ServiceStatusIndicator indicator(QStringLiteral("TTS"));
  auto info = status_of("TTS", ServiceHealthStatus::ERROR);
  // A check 12 seconds ago appears as "12s ago" in the tip.
  info.last_check = QDateTime::currentDateTime().addSecs(-12);
  info.error_message = QStringLiteral("Model <missing>");
  info.uptime_seconds = 5400;
  indicator.update_status(info);
  const QString tip = indicator.toolTip();
  EXPECT_TRUE(tip.startsWith(QStringLiteral("<b>TTS</b><br>Status: "))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("Last check: 12s ago"))) << tip.toStdString();
  // The tip is rich text, so the error message's angle brackets are escaped.
  EXPECT_TRUE(tip.contains(QStringLiteral("Error: Model &lt;missing&gt;"))) << tip.toStdString();
  // 5400 seconds is one and a half hours, shown with one decimal.
  EXPECT_TRUE(tip.endsWith(QStringLiteral("Uptime: 1.5h"))) << tip.toStdString();
}

// The uptime was measured at the last check; the refreshed tip adds the time since.
TEST(ServiceStatusBarTest, UptimeGrowsSinceTheCheck) {
  ServiceStatusIndicator indicator(QStringLiteral("TTS"));
  auto info = status_of("TTS", ServiceHealthStatus::HEALTHY);
  info.uptime_seconds = 20;  // 140 s by now: well inside "2m", whatever the test's own delay
  // With the check 120 s ago, 20 s of reported uptime makes 140 s, shown in whole minutes as "2m".
  info.last_check = QDateTime::currentDateTime().addSecs(-120);
  indicator.update_status(info);
  EXPECT_TRUE(indicator.toolTip().endsWith(QStringLiteral("Uptime: 2m"))) << indicator.toolTip().toStdString();
  info.last_check = {};  // no check time: the uptime as reported
  indicator.update_status(info);
  EXPECT_TRUE(indicator.toolTip().endsWith(QStringLiteral("Uptime: 20s"))) << indicator.toolTip().toStdString();
}

// Dot mode: a 10-pixel disc in a transparent 12 x 12 image, coloured by health; loading wins.
TEST(ServiceStatusBarTest, DotModeColoursTheDot) {
  // A missing health means no status update at all; it shows the same colour as UNKNOWN. The
  // loading case shows the WARNING colour over a healthy status.
  const struct {
    std::optional<ServiceHealthStatus> health;
    bool loading;
    const char *color;
  } cases[] = {
      {std::nullopt, false, "#6c757d"},
      {ServiceHealthStatus::HEALTHY, false, "#28a745"},
      {ServiceHealthStatus::WARNING, false, "#ffc107"},
      {ServiceHealthStatus::ERROR, false, "#dc3545"},
      {ServiceHealthStatus::UNKNOWN, false, "#6c757d"},
      {ServiceHealthStatus::HEALTHY, true, "#ffc107"},
  };
  for (const auto &c : cases) {
    ServiceStatusBar bar(IndicatorMode::DOT);
    auto *indicator = bar.add_service(QStringLiteral("Mic"));
    ASSERT_EQ(indicator->mode(), IndicatorMode::DOT);
    if (c.health) bar.update_service_status(QStringLiteral("Mic"), status_of("Mic", *c.health));
    // Loading is set in every case, so false must leave the health colour in place.
    bar.set_service_loading(QStringLiteral("Mic"), c.loading);
    SCOPED_TRACE(c.color);
    EXPECT_EQ(indicator->dot_color(), QString::fromLatin1(c.color));
    // What the indicator shows: the symbol label's image.
    const auto labels = indicator->findChildren<QLabel *>();
    ASSERT_FALSE(labels.isEmpty());
    const QImage shown = labels.first()->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(12, 12));
    // Pixel (6, 6) lies inside the disc and (0, 0) in the corner outside it, which must stay
    // transparent.
    EXPECT_EQ(shown.pixelColor(6, 6).name(), QString::fromLatin1(c.color));
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(labels.first()->text().isEmpty());  // no emoji in dot mode
  }
}

TEST(ServiceStatusBarTest, UptimeFormat) {
  const struct {
    double seconds;
    const char *text;
  } cases[] = {{45, "45s"}, {150, "2m"}, {5400, "1.5h"}, {172800, "2.0d"}, {0, "0s"}};
  for (const auto &c : cases) {
    EXPECT_EQ(ServiceStatusIndicator::format_uptime(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
  }
}

TEST(ServiceStatusBarTest, PulsingAlternatesAndStopsCleanly) {
  ServiceStatusIndicator indicator(QStringLiteral("TTS"));
  indicator.set_pulsing(true);
  indicator.set_pulsing(true);  // a second start changes nothing
  EXPECT_TRUE(indicator.is_pulsing());
  // It alternates between full and dimmed opacity.
  EXPECT_TRUE(test::process_events_until([&] { return indicator.pulse_opacity() == 0.4; }, std::chrono::seconds(5)));
  EXPECT_TRUE(test::process_events_until([&] { return indicator.pulse_opacity() == 1.0; }, std::chrono::seconds(5)));
  indicator.set_pulsing(false);
  EXPECT_FALSE(indicator.is_pulsing());
  // Stopping puts the opacity back at full.
  EXPECT_DOUBLE_EQ(indicator.pulse_opacity(), 1.0);
}

TEST(ServiceStatusBarTest, LeftClickReportsTheName) {
  ServiceStatusBar bar;
  // The bar is shown so the simulated mouse clicks reach the indicator.
  bar.show();
  auto *mic = bar.add_service(QStringLiteral("Mic"));
  QSignalSpy clicked(&bar, &ServiceStatusBar::service_status_clicked);
  // A right click must not emit service_status_clicked; only a left click does.
  QTest::mouseClick(mic, Qt::RightButton, {}, QPoint(3, 3));
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseClick(mic, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toString(), QStringLiteral("Mic"));
}

}  // namespace
}  // namespace ondrel
