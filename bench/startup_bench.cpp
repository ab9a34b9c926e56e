// Start-up time: from launching the program to its window being shown (the
// "initialized successfully" line), over several runs of the real binary in a
// packaged folder of its own. Prints min / median / max in milliseconds.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/ondrel");
  QTemporaryDir root;
  QDir().mkpath(root.filePath(QStringLiteral("_internal")));
  QFile::copy(binary, root.filePath(QStringLiteral("ondrel")));
  auto environment = QProcessEnvironment::systemEnvironment();
  if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

  std::vector<qint64> times_ms;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the file cache and writes the settings
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    program.start(root.filePath(QStringLiteral("ondrel")), {});
    QByteArray output;
    while (!output.contains("Ondrel application initialized successfully")) {
      if (!program.waitForReadyRead(30000)) {
        std::fprintf(stderr, "program did not start:\n%s\n", output.constData());
        return 1;
      }
      output += program.readAll();
    }
    const qint64 elapsed = timer.elapsed();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    program.waitForFinished(15000);
    if (run > 0) times_ms.push_back(elapsed);
  }
  std::sort(times_ms.begin(), times_ms.end());
  std::printf("startup_to_window_ms runs=%zu min=%lld median=%lld max=%lld\n", times_ms.size(),
              static_cast<long long>(times_ms.front()), static_cast<long long>(times_ms[times_ms.size() / 2]),
              static_cast<long long>(times_ms.back()));
  return 0;
}
