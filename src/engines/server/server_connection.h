#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

class QThread;
class QObject;
class QNetworkAccessManager;

namespace ondrel {

// One field of a multipart form; a file when |file_name| is set.
struct FormPart {
  QByteArray name;
  QByteArray file_name;
  QByteArray content_type;
  QByteArray data;
};

struct HttpCall {
  QByteArray method = "GET";
  QUrl url;
  QByteArray bearer_token;  // empty: no Authorization header
  QByteArray content_type;  // of |body|
  QByteArray body;
  std::vector<FormPart> form;  // not empty: sent as multipart/form-data instead of |body|
};

// The server's answer. An HTTP error status is an answer too: its body is
// collected for the caller to read the server's own message from.
struct HttpAnswer {
  int status = 0;
  QByteArray reason;
  QByteArray content_type;  // lower case, without parameters ("audio/pcm")
  QByteArray body;          // what was not handed to the data handler
  qint64 bytes_received = 0;
  bool stopped_early = false;  // the data handler asked to stop reading
  bool is_success() const { return status >= 200 && status < 300; }
};

// A call that got no complete answer, with what is known of why.
class HttpCallError : public std::runtime_error {
 public:
  enum class Kind {
    UNREACHABLE,      // refused, no such host, closed before answering
    CONNECT_TIMEOUT,  // no connection within the connect limit
    IDLE_TIMEOUT,     // connected, then nothing arrived within the idle limit
    TLS,              // the certificate or the encryption failed
    CUT_OFF,          // the answer had begun and stopped before its end
    CANCELLED,        // interrupt() or the caller's cancel flag
    OTHER,
  };
  HttpCallError(Kind kind, QString detail, int status, qint64 bytes_received)
      : std::runtime_error(detail.toStdString()), kind_(kind), detail_(std::move(detail)), status_(status),
        bytes_received_(bytes_received) {}
  Kind kind() const { return kind_; }
  const QString &detail() const { return detail_; }
  int status() const { return status_; }
  qint64 bytes_received() const { return bytes_received_; }

 private:
  Kind kind_;
  QString detail_;
  int status_;
  qint64 bytes_received_;
};

// How long a call may wait for the server.
struct ServerTimeLimits {
  std::chrono::milliseconds connect{5000};  // until the request is on its way
  std::chrono::milliseconds idle{30000};    // between two signs of life of the server
};

// HTTP calls through Qt Network on a thread of its own, for callers that
// block (engine calls on a service's worker thread). The connection's event
// loop never waits on the caller, and a call's body reaches the caller piece
// by piece as it arrives. One call at a time; certificate errors are never
// ignored.
class ServerConnection {
 public:
  using TimeLimits = ServerTimeLimits;
  // Gets the start of a successful answer and each piece of its body; false
  // stops reading (the answer then says |stopped_early|). Runs on the caller's thread.
  using DataHandler = std::function<bool(const HttpAnswer &head, const QByteArray &piece)>;

  explicit ServerConnection(TimeLimits limits = TimeLimits());
  ~ServerConnection();
  ServerConnection(const ServerConnection &) = delete;
  ServerConnection &operator=(const ServerConnection &) = delete;

  // Blocks until the answer is complete. Never call it on the GUI thread.
  // Throws HttpCallError.
  HttpAnswer send(const HttpCall &call, const DataHandler &on_data = {}, const std::atomic<bool> *cancelled = nullptr);
  // Ends the call under way at once (it throws CANCELLED); from any thread.
  void interrupt();
  const TimeLimits &limits() const { return limits_; }

 private:
  struct Pending;
  void start_on_network_thread(const std::shared_ptr<Pending> &pending, const HttpCall &call);

  TimeLimits limits_;
  std::unique_ptr<QThread> thread_;
  QObject *context_ = nullptr;            // lives on the network thread
  QNetworkAccessManager *manager_ = nullptr;  // made and used on the network thread only
  std::mutex mutex_;
  std::shared_ptr<Pending> current_;
};

}  // namespace ondrel
