#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

#include "models/error.h"
#include "models/service_enums.h"
#include "models/validation.h"

namespace ondrel {

using HealthResult = std::pair<bool, std::optional<OndrelError>>;

// The lifecycle every long-lived back-end component shares: created stopped,
// started and stopped as coroutines on the GUI thread, one status value that
// changes only through _update_status.
class BaseService : public QObject {
  Q_OBJECT

 public:
  BaseService(QString service_name, const std::string &class_name, QObject *parent = nullptr);
  ~BaseService() override;

  virtual QCoro::Task<bool> start() = 0;
  virtual QCoro::Task<bool> stop() = 0;
  virtual QCoro::Task<HealthResult> health_check() = 0;
  QCoro::Task<bool> restart();

  bool is_running() const { return status_ == ServiceStatus::RUNNING; }
  bool is_healthy() const { return status_ == ServiceStatus::RUNNING || status_ == ServiceStatus::STARTING; }
  ServiceStatus status() const { return status_; }
  const QString &service_name() const { return service_name_; }
  std::optional<double> startup_time() const { return startup_time_; }
  std::optional<double> shutdown_time() const { return shutdown_time_; }
  // Seconds since the service last started running; nothing while it is not running.
  std::optional<double> uptime_seconds() const;

  QVariantMap get_status_info() const;
  UserFriendlyMessage handle_service_error(const std::exception &error, const QString &context = {}) const;
  QString text_form() const;  // "ClassName(name=..., status=...)"

 Q_SIGNALS:
  void status_changed(ondrel::ServiceStatus old_status, ondrel::ServiceStatus new_status);

 protected:
  void _update_status(ServiceStatus new_status);
  // Sets the status without the change log (used when a restart fails).
  void force_status(ServiceStatus status) { status_ = status; }
  const std::shared_ptr<spdlog::logger> &logger() const { return logger_; }

 private:
  QString service_name_;
  ServiceStatus status_ = ServiceStatus::STOPPED;
  std::optional<double> startup_time_;
  std::optional<double> shutdown_time_;
  std::shared_ptr<spdlog::logger> logger_;
};

// Guard at the top of a service operation: throws OndrelError
// "SERVICE_NOT_RUNNING" unless |service| is running.
void require_service_health(const BaseService *service);

// True when |data| starts like a WAV file: at least 44 bytes, "RIFF" at 0,
// "WAVE" at 8 and "fmt " at 12. Sizes and format fields are not checked.
bool validate_wav_data(const QByteArray &data);

}  // namespace ondrel
