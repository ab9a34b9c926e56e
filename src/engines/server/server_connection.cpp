/*
 * Runs blocking HTTP calls for worker threads by handing each call to a private thread that owns
 * the QNetworkAccessManager and its event loop. send() creates a Pending record and queues
 * start_on_network_thread onto that thread. It then waits on Pending's condition variable, taking
 * body pieces as the network thread appends them and passing them to the data handler or into the
 * answer body. Timers on the network thread abort a call that cannot connect or goes quiet, and
 * interrupt() queues an abort from any thread through current_. Errors found on the network thread
 * are stored in Pending and rethrown by send() on the caller's thread.
 */
#include "engines/server/server_connection.h"

#include <condition_variable>
#include <optional>

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace ondrel {

// What the network thread and the caller share about the call in flight.
struct ServerConnection::Pending {
  // Guards head, unread, finished and error, which both threads touch. changed wakes send() when
  // data arrives or the call ends.
  std::mutex mutex;
  std::condition_variable changed;
  HttpAnswer head;          // status and type once known
  // Grows on the network thread and is swapped out whole by send(), so each piece handed on holds
  // everything that arrived since the last wake.
  QByteArray unread;        // arrived, not yet taken by the caller
  bool finished = false;
  // Set together with finished. An empty value means a whole answer arrived, including one with an
  // HTTP error status.
  std::optional<HttpCallError> error;
  // Network thread only.
  QPointer<QNetworkReply> reply;
  // give_up sets it only while it is empty, so the first timeout wins; interrupt() always writes
  // CANCELLED.
  std::optional<HttpCallError::Kind> abort_reason;
  // Lets an interrupt that lands before the request starts cancel it, because
  // start_on_network_thread checks this flag first.
  bool interrupted = false;
};

namespace {

// For example, "Audio/PCM; rate=24000" becomes "audio/pcm".
QByteArray bare_content_type(const QVariant &header) {
  QByteArray type = header.toByteArray().toLower();
  if (const qsizetype semicolon = type.indexOf(';'); semicolon >= 0) type.truncate(semicolon);
  return type.trimmed();
}

// Errors Qt reports for an answer the server did send (an HTTP error status).
bool is_server_answer(QNetworkReply::NetworkError error) {
  // Relies on Qt grouping these codes in ranges: they come with an HTTP status the server did
  // send. A 4xx or 5xx answer is therefore returned with its body instead of being thrown.
  return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

}  // namespace

// The context object is moved to the network thread, so every functor queued to it runs there. The
// thread starts at once and stays idle until the first call.
ServerConnection::ServerConnection(TimeLimits limits) : limits_(limits), thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(QStringLiteral("ServerConnection"));
  context_ = new QObject;
  context_->moveToThread(thread_.get());
  thread_->start();
}

ServerConnection::~ServerConnection() {
  // Interrupts first so that a call still in flight is aborted before teardown.
  interrupt();
  QObject *context = context_;
  // The manager and context belong to the network thread, so they are deleted there, through a
  // pointer to the member field.
  QNetworkAccessManager **manager = &manager_;
  QMetaObject::invokeMethod(
      context,
      [context, manager] {
        delete *manager;  // aborts and frees what it still holds
        *manager = nullptr;
        delete context;
      },
      Qt::QueuedConnection);
  // Because of wait(), the destructor returns only after the network thread has stopped.
  thread_->quit();
  thread_->wait();
}

// Copies current_ under mutex_, so the Pending stays alive for the queued lambda even if send()
// clears current_ meanwhile.
void ServerConnection::interrupt() {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    pending = current_;
  }
  if (!pending) return;
  QMetaObject::invokeMethod(
      context_,
      [pending] {
        // Set even when no reply exists yet, so a start still queued behind this lambda cancels
        // itself.
        pending->interrupted = true;
        if (pending->reply) {
          pending->abort_reason = HttpCallError::Kind::CANCELLED;
          pending->reply->abort();
        }
      },
      Qt::QueuedConnection);
}

// Runs on the network thread only, and the manager is created there on the first call. Auto-delete
// of replies is off because the finished handler reads the reply and then deletes it itself.
void ServerConnection::start_on_network_thread(const std::shared_ptr<Pending> &pending, const HttpCall &call) {
  if (!manager_) {
    manager_ = new QNetworkAccessManager;
    manager_->setAutoDeleteReplies(false);
  }
  // Publishes the outcome under the lock and wakes send(). Both the early cancel path and the
  // finished handler end by calling it.
  auto finish = [pending](std::optional<HttpCallError> error) {
    std::lock_guard lock(pending->mutex);
    pending->error = std::move(error);
    pending->finished = true;
    pending->changed.notify_all();
  };
  if (pending->interrupted) {
    finish(HttpCallError(HttpCallError::Kind::CANCELLED, QStringLiteral("cancelled"), 0, 0));
    return;
  }

  QNetworkRequest request(call.url);
  // Redirects are followed, except those that go from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!call.bearer_token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + call.bearer_token);
  QNetworkReply *reply = nullptr;
  // A non-empty form replaces body and content_type. QHttpMultiPart supplies its own form-data
  // content type with a boundary.
  if (!call.form.empty()) {
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const FormPart &field : call.form) {
      QHttpPart part;
      QByteArray disposition = "form-data; name=\"" + field.name + '"';
      if (!field.file_name.isEmpty()) disposition += "; filename=\"" + field.file_name + '"';
      part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
      if (!field.content_type.isEmpty()) part.setHeader(QNetworkRequest::ContentTypeHeader, field.content_type);
      part.setBody(field.data);
      multipart->append(part);
    }
    reply = manager_->sendCustomRequest(request, call.method, multipart);
    // Parenting the multipart to the reply frees it together with the reply.
    multipart->setParent(reply);
  } else {
    if (!call.content_type.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, call.content_type);
    // A plain get is used only for a GET without a body. Any other method, or a GET with a body,
    // goes through sendCustomRequest with the method as given.
    reply = call.body.isEmpty() && call.method == "GET" ? manager_->get(request)
                                                        : manager_->sendCustomRequest(request, call.method, call.body);
  }
  pending->reply = reply;

  // Until the request is on its way the connect limit runs; after that every
  // sign of life of the server restarts the idle limit.
  auto *connect_timer = new QTimer(reply);
  connect_timer->setSingleShot(true);
  auto *idle_timer = new QTimer(reply);
  idle_timer->setSingleShot(true);
  // The timers are children of the reply, so they stop and are freed with it; a timeout aborts the
  // reply after recording its reason.
  auto give_up = [pending, reply](HttpCallError::Kind reason) {
    if (!pending->abort_reason) pending->abort_reason = reason;
    reply->abort();
  };
  QObject::connect(connect_timer, &QTimer::timeout, reply, [give_up] { give_up(HttpCallError::Kind::CONNECT_TIMEOUT); });
  QObject::connect(idle_timer, &QTimer::timeout, reply, [give_up] { give_up(HttpCallError::Kind::IDLE_TIMEOUT); });
  // Each sign of life stops the connect limit and restarts the idle limit. For example, with the
  // default limits, a request sent at 1 s, headers at 20 s and then a 35 s silence ends with
  // IDLE_TIMEOUT at 50 s.
  auto alive = [connect_timer, idle_timer, idle = limits_.idle] {
    connect_timer->stop();
    idle_timer->start(idle);
  };
  QObject::connect(reply, &QNetworkReply::requestSent, reply, alive);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [alive](qint64 sent, qint64) {
    // Only progress that actually moved bytes counts as a sign of life.
    if (sent > 0) alive();
  });
  auto read_head = [pending, reply] {
    std::lock_guard lock(pending->mutex);
    // The head is written under the lock, so send() always copies a consistent status, reason and
    // type.
    pending->head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    pending->head.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    pending->head.content_type = bare_content_type(reply->header(QNetworkRequest::ContentTypeHeader));
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [alive, read_head] {
    alive();
    read_head();
  });
  auto take_data = [pending, reply] {
    // After an abort the reply is closed, so readAll is skipped.
    if (!reply->isOpen()) return;  // aborted: nothing more to read
    const QByteArray data = reply->readAll();
    if (data.isEmpty()) return;
    std::lock_guard lock(pending->mutex);
    pending->unread += data;
    pending->head.bytes_received += data.size();
    pending->changed.notify_all();
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [alive, take_data] {
    alive();
    take_data();
  });
  // Runs last for each reply. It reads the final head and data, classifies the outcome, releases
  // the reply and then wakes send().
  QObject::connect(reply, &QNetworkReply::finished, reply, [pending, reply, read_head, take_data, finish] {
    read_head();
    take_data();
    const auto error = reply->error();
    std::optional<HttpCallError> failure;
    int status = 0;
    qint64 received = 0;
    {
      std::lock_guard lock(pending->mutex);
      status = pending->head.status;
      received = pending->head.bytes_received;
    }
    // An abort started here, by a timeout or a cancel, takes priority over Qt's own code, which
    // after abort() is OperationCanceledError.
    if (pending->abort_reason) {
      failure.emplace(*pending->abort_reason, reply->errorString(), status, received);
    } else if (error == QNetworkReply::NoError || (status >= 400 && is_server_answer(error))) {
      // A whole answer, an error status included.
    } else {
      // A TLS handshake failure becomes TLS, and any other error after a status arrived becomes
      // CUT_OFF. Connection failures before any status become UNREACHABLE, Qt's TimeoutError
      // counts as a connect timeout, and everything else is OTHER.
      HttpCallError::Kind kind = HttpCallError::Kind::OTHER;
      if (error == QNetworkReply::SslHandshakeFailedError) {
        kind = HttpCallError::Kind::TLS;
      } else if (status > 0) {
        kind = HttpCallError::Kind::CUT_OFF;  // the answer had begun
      } else if (error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError ||
                 error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::NetworkSessionFailedError ||
                 error == QNetworkReply::TemporaryNetworkFailureError || error == QNetworkReply::UnknownNetworkError) {
        kind = HttpCallError::Kind::UNREACHABLE;
      } else if (error == QNetworkReply::TimeoutError) {
        kind = HttpCallError::Kind::CONNECT_TIMEOUT;
      }
      failure.emplace(kind, reply->errorString(), status, received);
    }
    // Cleared before deleteLater, so a later interrupt finds no reply to abort.
    pending->reply = nullptr;
    reply->deleteLater();
    finish(std::move(failure));
  });
  // Both timers start together. With the defaults of 5000 ms and 30000 ms, the connect limit fires
  // first unless requestSent or upload progress stops it.
  connect_timer->start(limits_.connect);
  idle_timer->start(limits_.idle);
}

// Runs on the caller's thread and blocks there. It is the only consumer of pending->unread and the
// only place that throws the stored error.
HttpAnswer ServerConnection::send(const HttpCall &call, const DataHandler &on_data, const std::atomic<bool> *cancelled) {
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    // Registering the call before queuing it lets interrupt() reach it from the moment it starts.
    current_ = pending;
  }
  // Resets current_ on every exit from send(), including the throw at the end.
  struct ClearCurrent {
    ServerConnection *self;
    ~ClearCurrent() {
      std::lock_guard lock(self->mutex_);
      self->current_.reset();
    }
  } clear{this};
  // The call is captured by value, so the caller's HttpCall does not need to outlive the queued
  // start.
  QMetaObject::invokeMethod(context_, [this, pending, call] { start_on_network_thread(pending, call); },
                            Qt::QueuedConnection);

  HttpAnswer answer;
  bool cancel_sent = false;
  bool reading = true;
  std::unique_lock lock(pending->mutex);
  while (true) {
    // The 50 ms timeout lets the loop check the cancel flag even while the network is silent.
    pending->changed.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return pending->finished || !pending->unread.isEmpty(); });
    // The flag is turned into a single interrupt, the first time it is seen set; pending's lock is
    // released while interrupt() runs.
    if (cancelled && cancelled->load() && !cancel_sent) {
      cancel_sent = true;
      lock.unlock();
      interrupt();
      lock.lock();
    }
    // Data is drained before finished is checked, so pieces that arrived with the final wake are
    // still delivered.
    if (!pending->unread.isEmpty()) {
      const QByteArray piece = std::exchange(pending->unread, QByteArray());
      const HttpAnswer head = pending->head;
      lock.unlock();
      if (!reading) {
        // The caller has had enough: the rest is dropped.
      } else if (on_data && head.is_success()) {
        if (!on_data(head, piece)) {
          reading = false;
          answer.stopped_early = true;
          // The abort this causes ends in CANCELLED, which the check at the end does not throw.
          interrupt();
        }
      } else {
        answer.body += piece;
      }
      lock.lock();
      continue;
    }
    if (pending->finished) break;
  }
  const bool stopped_early = answer.stopped_early;
  const QByteArray body = std::move(answer.body);
  // The head fields come from Pending last; the body and the early-stop flag gathered in the loop
  // are put back over them.
  answer = pending->head;
  answer.body = std::move(body);
  answer.stopped_early = stopped_early;
  // A CANCELLED caused by the handler's own stop is not an error. Any other stored error is
  // thrown, including a cancel from the flag or from interrupt().
  if (pending->error && !(stopped_early && pending->error->kind() == HttpCallError::Kind::CANCELLED)) throw *pending->error;
  return answer;
}

}  // namespace ondrel
