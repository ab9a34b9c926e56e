/*
 * Checks the shared service base: status changes, restart order, mapping errors to user messages,
 * the running-service guard, the WAV header shape check and the UI state's health and notification
 * bookkeeping. A test subclass drives status only through the protected update method, and public
 * flags decide whether its start and stop succeed. Tests observe the effects through captured log
 * text, the startup time, the healthy and running queries and the status dictionary. restart is
 * expected to call stop and then start, and to call start only when stop succeeded.
 */
#include <stdexcept>

#include <QUuid>

#include <gtest/gtest.h>

#include "services/core/base_service.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

// A service whose start and stop results the test decides.
class ScriptedService : public BaseService {
 public:
  // The first string is the display name used in user messages. The second appears in text_form.
  ScriptedService() : BaseService(QStringLiteral("Scripted"), "ScriptedService") {}
  bool start_result = true;
  bool stop_result = true;
  int start_calls = 0;

  // Passes through STARTING before the final status, so both transitions reach the base class.
  QCoro::Task<bool> start() override {
    ++start_calls;
    _update_status(ServiceStatus::STARTING);
    _update_status(start_result ? ServiceStatus::RUNNING : ServiceStatus::ERROR);
    co_return start_result;
  }
  QCoro::Task<bool> stop() override {
    _update_status(ServiceStatus::STOPPING);
    _update_status(stop_result ? ServiceStatus::STOPPED : ServiceStatus::ERROR);
    co_return stop_result;
  }
  // Health here is simply whether the status is RUNNING.
  QCoro::Task<HealthResult> health_check() override { co_return HealthResult{is_running(), std::nullopt}; }
  // Exposes the protected status update so tests can set any status directly.
  void set(ServiceStatus status) { _update_status(status); }
};

TEST(BaseService, StatusChangesAreLoggedAndTimedOnlyWhenTheyChange) {
  ScriptedService service;
  test::LogCapture log;
  // A new service starts out stopped. Entering RUNNING logs the transition and records the startup
  // time.
  service.set(ServiceStatus::RUNNING);
  const auto started = service.startup_time();
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(log.contains(QStringLiteral("stopped -> running")));
  const int lines = log.text().count(QLatin1Char('\n'));
  // Setting the same status again adds no log line and leaves the startup time unchanged.
  service.set(ServiceStatus::RUNNING);
  EXPECT_EQ(log.text().count(QLatin1Char('\n')), lines);
  EXPECT_EQ(service.startup_time(), started);
  EXPECT_EQ(service.text_form(), QStringLiteral("ScriptedService(name=Scripted, status=running)"));
}

TEST(BaseService, HealthyIncludesStartingButRunningDoesNot) {
  ScriptedService service;
  // STARTING counts as healthy but not as running.
  service.set(ServiceStatus::STARTING);
  EXPECT_TRUE(service.is_healthy());
  EXPECT_FALSE(service.is_running());
  const auto info = service.get_status_info();
  EXPECT_EQ(info.value(QStringLiteral("status")).toString(), QStringLiteral("starting"));
  EXPECT_FALSE(info.value(QStringLiteral("is_running")).toBool());
}

TEST(BaseService, RestartWhoseStopFailsNeverStarts) {
  ScriptedService service;
  test::run(service.start());
  service.stop_result = false;
  // restart stops first. A failed stop returns false without calling start, so start_calls stays
  // at 1.
  EXPECT_FALSE(test::run(service.restart()));
  EXPECT_EQ(service.start_calls, 1);
  service.stop_result = true;
  EXPECT_TRUE(test::run(service.restart()));
  EXPECT_EQ(service.start_calls, 2);
  EXPECT_TRUE(service.is_running());
}

TEST(BaseService, ErrorsBecomeUserMessagesByTheFirstMatchingRule) {
  ScriptedService service;
  struct Case {
    const char *text;
    const char *title;
    const char *severity;
    bool recoverable;
  };
  // Rules are tried in order and matched without regard to case. The timeout text also says
  // "access denied" but gets the timeout title. Text that matches no rule becomes a recoverable
  // generic error.
  for (const auto &c : {Case{"Connection refused", "Connection Error", "error", true},
                        Case{"timeout while reading; access denied", "Service Timeout", "warning", true},
                        Case{"Permission denied", "Access Error", "error", false},
                        Case{"ACCESS violation", "Access Error", "error", false},
                        Case{"disk full", "Service Error", "error", true}}) {
    // With a context given, the details carry the exception's own text.
    const auto message = service.handle_service_error(std::runtime_error(c.text), QStringLiteral("saving"));
    EXPECT_EQ(message.title, QString::fromLatin1(c.title)) << c.text;
    EXPECT_EQ(message.severity, QString::fromLatin1(c.severity)) << c.text;
    EXPECT_EQ(message.is_recoverable, c.recoverable) << c.text;
    EXPECT_EQ(message.details, QString::fromLatin1(c.text));
    EXPECT_EQ(message.action_suggestions.size(), 3);
  }
  // With no context, the details are left empty.
  EXPECT_TRUE(service.handle_service_error(std::runtime_error("x")).details.isEmpty());
}

TEST(RequireServiceHealth, OnlyARunningServicePasses) {
  ScriptedService service;
  try {
    // A stopped service throws SERVICE_NOT_RUNNING, naming the service and its current status.
    require_service_health(&service);
    FAIL() << "expected SERVICE_NOT_RUNNING";
  } catch (const OndrelError &e) {
    EXPECT_EQ(e.code, QStringLiteral("SERVICE_NOT_RUNNING"));
    EXPECT_EQ(e.user_message, QStringLiteral("Scripted is not running"));
    EXPECT_EQ(e.technical_details, QStringLiteral("Service status: stopped"));
  }
  try {
    // A null service also throws, using a generic name instead of a service name.
    require_service_health(nullptr);
    FAIL();
  } catch (const OndrelError &e) {
    EXPECT_EQ(e.user_message, QStringLiteral("Service is not running"));
  }
  service.set(ServiceStatus::RUNNING);
  EXPECT_NO_THROW(require_service_health(&service));
}

TEST(ValidateWavData, ChecksOnlyTheHeaderShape) {
  // Only the length of at least 44 bytes and the three tags at offsets 0, 8 and 12 are checked.
  // The filler bytes between them are ignored.
  QByteArray header(44, 'x');
  header.replace(0, 4, "RIFF").replace(8, 4, "WAVE").replace(12, 4, "fmt ");
  struct Case {
    const char *name;
    QByteArray data;
    bool valid;
  };
  for (const auto &c : {Case{"44 bytes with tags", header, true},
                        Case{"43 bytes", header.left(43), false},
                        Case{"no WAVE", QByteArray(header).replace(8, 4, "AVI "), false},
                        Case{"no fmt", QByteArray(header).replace(12, 4, "data"), false},
                        Case{"empty", QByteArray(), false}}) {
    EXPECT_EQ(validate_wav_data(c.data), c.valid) << c.name;
  }
}

TEST(UIState, OverallHealthAndNotifications) {
  UIState state;
  // No services gives UNKNOWN, and one service whose health is UNKNOWN keeps it so. One WARNING
  // among HEALTHY services makes the whole WARNING.
  EXPECT_EQ(state.get_overall_service_health(), ServiceHealthStatus::UNKNOWN);
  state.update_service_status(QStringLiteral("TTS"), ServiceStatus::RUNNING, ServiceHealthStatus::UNKNOWN);
  EXPECT_EQ(state.get_overall_service_health(), ServiceHealthStatus::UNKNOWN);
  state.update_service_status(QStringLiteral("TTS"), ServiceStatus::RUNNING, ServiceHealthStatus::HEALTHY);
  state.update_service_status(QStringLiteral("Mic"), ServiceStatus::RUNNING, ServiceHealthStatus::WARNING);
  EXPECT_EQ(state.get_overall_service_health(), ServiceHealthStatus::WARNING);
  // A running service with WARNING health shows as "Running (Issues)".
  EXPECT_EQ(state.get_service_status(QStringLiteral("Mic"))->status_display(), QStringLiteral("Running (Issues)"));
  EXPECT_EQ(state.get_service_status(QStringLiteral("TTS"))->status_color(), QStringLiteral("#28a745"));
  EXPECT_TRUE(state.get_service_status(QStringLiteral("TTS"))->last_check.isValid());
  EXPECT_FALSE(state.has_service_errors());

  // The id is a random (version 4) UUID. The expiry of 0 means the notification never expires.
  const QString id = state.add_notification(QStringLiteral("Oops"), QStringLiteral("m"), ErrorSeverity::ERROR, 0);
  EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Random);
  state.add_notification(QStringLiteral("Later"), QStringLiteral("m"), ErrorSeverity::INFO, 3600);
  // Only the ERROR-severity notification counts as critical.
  EXPECT_EQ(state.get_critical_notifications().size(), 1);
  state.clear_expired_notifications();  // 0 means never, 3600 s has not passed
  EXPECT_EQ(state.notifications.size(), 2);
  EXPECT_TRUE(state.dismiss_notification(id));
  // Dismissing an id a second time reports false because it is already gone.
  EXPECT_FALSE(state.dismiss_notification(id));
  // After the dismissal, one notification is left in the dictionary count.
  EXPECT_EQ(state.to_dict().value(QStringLiteral("notifications_count")).toInt(), 1);
}

}  // namespace
}  // namespace ondrel
