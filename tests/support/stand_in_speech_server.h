/*
 * Runs a Python speech-server script as a child process for one test, then reads back what it
 * logged. The constructor starts python3 with the script, a --log path inside a private temporary
 * directory and the caller's arguments. It then waits for the first line of standard output and
 * parses it as the port, and started() is true only when that number is positive. entries() parses
 * the JSON-lines log anew on every call, and requests() and wait_for_entry() build on it, so they
 * see entries as the server appends them. The destructor closes stdin, then kills the process if
 * it has not exited within three seconds.
 */
#pragma once

#include <vector>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>

#include "test_paths.h"

namespace ondrel::test {

// The stand-in OpenAI-compatible server (tests/fixtures/servers/speech_server.py)
// on 127.0.0.1 with a free port, for the life of the object. |arguments| pick
// its behaviour (--mode, --key, --delay...).
class StandInSpeechServer {
 public:
  explicit StandInSpeechServer(const QStringList &arguments = {}) {
    // Only the scheme of base_url changes here; --tls is still passed to the script with the other
    // arguments.
    if (arguments.contains(QStringLiteral("--tls"))) scheme_ = QStringLiteral("https");
    QStringList all{QStringLiteral(ONDREL_TEST_FIXTURES "/servers/speech_server.py"), QStringLiteral("--log"), log_path()};
    all += arguments;
    // Standard error goes to the test's own stderr, which leaves standard output free for the port
    // line read below.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), all);
    // On a failed start port_ stays 0, so started() reports false.
    if (!process_.waitForStarted(10000)) return;
    QDeadlineTimer deadline(20000);
    while (!process_.canReadLine() && !deadline.hasExpired()) process_.waitForReadyRead(200);
    // A timeout or a non-numeric line makes toInt() return 0, which started() treats as not
    // started.
    port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt();
  }
  ~StandInSpeechServer() {
    // Closes stdin first and waits three seconds, killing the process only if it is still running
    // then.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  QString base_url() const { return QStringLiteral("%1://127.0.0.1:%2/v1").arg(scheme_).arg(port_); }
  // A certificate for 127.0.0.1 that no client trusts (for --tls).
  static QString untrusted_certificate() { return QStringLiteral(ONDREL_TEST_FIXTURES "/servers/self_signed_127.0.0.1.pem"); }
  // The log lives in dir_, so it goes away with the temporary directory when the object is
  // destroyed.
  QString log_path() const { return dir_.filePath(QStringLiteral("requests.jsonl")); }

  // Every request the server has received, in order, and events ("client_gone").
  std::vector<nlohmann::json> entries() const {
    std::vector<nlohmann::json> found;
    QFile file(log_path());
    if (!file.open(QIODevice::ReadOnly)) return found;
    for (const QByteArray &line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) found.push_back(nlohmann::json::parse(line.toStdString()));
    return found;
  }
  std::vector<nlohmann::json> requests(const std::string &path_end = {}) const {
    std::vector<nlohmann::json> found;
    for (auto &entry : entries()) {
      // Entries without a method are events such as client_gone, not requests.
      if (!entry.contains("method")) continue;
      const std::string path = entry.value("path", std::string());
      // An empty path_end keeps every request; otherwise the path must end with it, e.g.
      // "/v1/audio/speech" matches "/audio/speech".
      if (path_end.empty() || (path.size() >= path_end.size() && path.compare(path.size() - path_end.size(), path_end.size(), path_end) == 0))
        found.push_back(entry);
    }
    return found;
  }
  // Waits (bounded) until an entry satisfies |match|.
  template <typename Match>
  bool wait_for_entry(Match match, int timeout_ms = 20000) const {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
      for (const auto &entry : entries())
        if (match(entry)) return true;
      // Polls every 50 ms, and each round rereads and parses the whole log.
      QThread::msleep(50);
    }
    return false;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString scheme_ = QStringLiteral("http");
  int port_ = 0;
};

}  // namespace ondrel::test
