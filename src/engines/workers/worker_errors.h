#pragma once

#include <stdexcept>

#include <QString>

namespace ondrel {

// Failures of an engine worker process. Their texts are written for the user
// (what happened, then what to do) and avoid the words the speech service's
// error mapping reads for other causes.
class WorkerError : public std::runtime_error {
 public:
  explicit WorkerError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The interpreter could not be started at all.
class WorkerStartError : public WorkerError {
 public:
  using WorkerError::WorkerError;
};

// The process ended while a request was under way (after its one restart).
class WorkerCrashed : public WorkerError {
 public:
  using WorkerError::WorkerError;
};

// The process was stopped (by its owner) while a request was under way.
class WorkerStopped : public WorkerError {
 public:
  using WorkerError::WorkerError;
};

// The process said nothing for longer than the request allows; it was killed.
class WorkerTimedOut : public WorkerError {
 public:
  using WorkerError::WorkerError;
};

// The process wrote something that is not the protocol; it was killed.
class WorkerProtocolError : public WorkerError {
 public:
  using WorkerError::WorkerError;
};

// The worker answered the request with an error reply. |kind| is the worker's
// classification: "missing_package", "not_found", "out_of_memory",
// "bad_request" or "error".
class WorkerReplyError : public WorkerError {
 public:
  WorkerReplyError(QString kind, const QString &message) : WorkerError(message), kind_(std::move(kind)) {}
  const QString &kind() const { return kind_; }

 private:
  QString kind_;
};

}  // namespace ondrel
