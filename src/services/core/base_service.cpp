/*
 * Implements the shared service lifecycle. Every status change goes through _update_status, which
 * logs it, stamps startup or shutdown times and emits status_changed. restart chains the
 * subclass's stop and start coroutines. The file also builds status maps and user-facing messages
 * from exception text, and provides two free helpers: a guard that throws unless a service is
 * running, and a WAV header check.
 */
#include "services/core/base_service.h"

#include <algorithm>

#include <QDateTime>
#include <qcoro/qcorotimer.h>

#include "utils/logging.h"

namespace ondrel {
namespace {
// Returns wall-clock seconds with millisecond precision. Because uptime is the difference of two
// readings, a clock change can make it negative.
double now_seconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
}  // namespace

BaseService::BaseService(QString service_name, const std::string &class_name, QObject *parent)
    : QObject(parent), service_name_(std::move(service_name)), logger_(get_logger(class_name)) {}

BaseService::~BaseService() = default;

// Setting the same status again is silent: no log, no timestamp and no signal. Timestamps are
// written before the emit, so slots already see them. startup_time_ is kept after a stop, so
// get_status_info still shows the last start.
void BaseService::_update_status(ServiceStatus new_status) {
  const auto old_status = status_;
  status_ = new_status;
  if (old_status == new_status) return;
  logger_->info("{} status changed: {} -> {}", service_name_, ondrel::to_string(old_status),
                ondrel::to_string(new_status));
  if (new_status == ServiceStatus::RUNNING) startup_time_ = now_seconds();
  if (new_status == ServiceStatus::STOPPED) shutdown_time_ = now_seconds();
  Q_EMIT status_changed(old_status, new_status);
}

// Stops the service, waits 500 ms on the event loop, then starts it. A false result from stop or
// start returns false and leaves the status as the subclass set it. Only an exception reaches
// force_status(ERROR), which also emits no status_changed.
QCoro::Task<bool> BaseService::restart() {
  logger_->info("Restarting service {}", service_name_);
  try {
    if (!co_await stop()) {
      logger_->error("Failed to stop service during restart");
      co_return false;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    if (!co_await start()) {
      logger_->error("Failed to start service during restart");
      co_return false;
    }
    logger_->info("Service {} restarted successfully", service_name_);
    co_return true;
  } catch (const std::exception &e) {
    logger_->error("Error restarting service {}: {}", service_name_, e.what());
  }
  force_status(ServiceStatus::ERROR);
  co_return false;
}

std::optional<double> BaseService::uptime_seconds() const {
  if (status_ != ServiceStatus::RUNNING || !startup_time_) return std::nullopt;
  // Clamped at zero. A start stamped at 100.0 with the clock now reading 99.5 gives 0.0.
  return std::max(0.0, now_seconds() - *startup_time_);
}

// Times never set appear as null QVariants.
QVariantMap BaseService::get_status_info() const {
  return QVariantMap{
      {QStringLiteral("service_name"), service_name_},
      {QStringLiteral("status"), ondrel::to_string(status_)},
      {QStringLiteral("is_running"), is_running()},
      {QStringLiteral("is_healthy"), is_healthy()},
      {QStringLiteral("startup_time"), startup_time_ ? QVariant(*startup_time_) : QVariant()},
      {QStringLiteral("shutdown_time"), shutdown_time_ ? QVariant(*shutdown_time_) : QVariant()},
  };
}

// Classifies by substring in the lowercased message, testing connection, then timeout, then
// permission or access, with the first match winning. "Connection timeout" is therefore a
// Connection Error. The raw text goes into details only when a context is given. The final flag is
// false only in the access case.
UserFriendlyMessage BaseService::handle_service_error(const std::exception &error, const QString &context) const {
  const QString text = QString::fromUtf8(error.what());
  logger_->error("Service error in {}: {}", context, text);
  const QString lower = text.toLower();
  const QString details = context.isEmpty() ? QString() : text;
  if (lower.contains(QStringLiteral("connection"))) {
    return {QStringLiteral("Connection Error"), QStringLiteral("Unable to connect to the required service"), details,
            {QStringLiteral("Check your internet connection"), QStringLiteral("Verify service is running"),
             QStringLiteral("Try again in a moment")},
            QStringLiteral("error"), true};
  }
  if (lower.contains(QStringLiteral("timeout"))) {
    return {QStringLiteral("Service Timeout"), QStringLiteral("The operation took too long to complete"), details,
            {QStringLiteral("Try again with a smaller request"), QStringLiteral("Check your internet connection"),
             QStringLiteral("Contact support if problem persists")},
            QStringLiteral("warning"), true};
  }
  if (lower.contains(QStringLiteral("permission")) || lower.contains(QStringLiteral("access"))) {
    return {QStringLiteral("Access Error"), QStringLiteral("Permission denied or insufficient access rights"), details,
            {QStringLiteral("Check file permissions"), QStringLiteral("Run as administrator if needed"),
             QStringLiteral("Verify API credentials")},
            QStringLiteral("error"), false};
  }
  return {QStringLiteral("Service Error"), QStringLiteral("An unexpected error occurred"), details,
          {QStringLiteral("Try the operation again"), QStringLiteral("Restart the application if problem persists"),
           QStringLiteral("Contact support with error details")},
          QStringLiteral("error"), true};
}

// BaseService is polymorphic, so typeid(*this) yields the subclass's dynamic type name.
QString BaseService::text_form() const {
  return QStringLiteral("%1(name=%2, status=%3)")
      .arg(exception_type_name(typeid(*this)), service_name_,
           ondrel::to_string(status_));
}

// A null pointer also throws, naming "Service" with status "unknown".
void require_service_health(const BaseService *service) {
  if (service && service->is_running()) return;
  const QString name = service && !service->service_name().isEmpty() ? service->service_name() : QStringLiteral("Service");
  const QString status = service ? ondrel::to_string(service->status()) : QStringLiteral("unknown");
  throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("SERVICE_NOT_RUNNING"), name + QStringLiteral(" is not running"),
                    QStringLiteral("Service status: ") + status, QStringLiteral("Start the service before using it"));
}

bool validate_wav_data(const QByteArray &data) {
  return data.size() >= 44 && data.mid(0, 4) == "RIFF" && data.mid(8, 4) == "WAVE" && data.mid(12, 4) == "fmt ";
}

}  // namespace ondrel
