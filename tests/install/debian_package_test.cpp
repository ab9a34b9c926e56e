// Builds the Debian package from the build folder with CPack, installs it with
// apt-get as a user would, runs the installed program's tool, and removes the
// package again, leaving the machine as it was.
#include "test_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/qt_printers.h"

namespace ondrel {
namespace {

struct Outcome {
  int exit_code = -1;
  QString output;
};

Outcome run(const QString &program, const QStringList &arguments, int timeout_ms = 300000,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  auto quiet = environment;
  quiet.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
  process.setProcessEnvironment(quiet);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAll())};
}

// apt-get and dpkg change the system: as root, or through sudo without a password.
QStringList privileged(const QString &program, const QStringList &arguments) {
  if (::geteuid() == 0) return QStringList{program} + arguments;
  return QStringList{QStringLiteral("sudo"), QStringLiteral("-n"), program} + arguments;
}

Outcome run_privileged(const QString &program, const QStringList &arguments) {
  QStringList command = privileged(program, arguments);
  const QString first = command.takeFirst();
  return run(first, command);
}

bool package_installed() {
  const Outcome query = run(QStringLiteral("dpkg-query"), {"-W", "-f=${Status}", "ondrel"});
  return query.exit_code == 0 && query.output.contains(QStringLiteral("install ok installed"));
}

QStringList apt_options() { return {"-y", "-q", "-o", "DPkg::Lock::Timeout=300"}; }

// Removes the package however the test ends.
struct RemoveAtEnd {
  bool armed = false;
  ~RemoveAtEnd() {
    if (armed && package_installed()) run_privileged(QStringLiteral("apt-get"), apt_options() + QStringList{"purge", "ondrel"});
  }
};

TEST(DebianPackage, BuildsInstallsWithAptGetRunsAndIsRemovedAgain) {
  const bool may_change_system = ::geteuid() == 0 || run(QStringLiteral("sudo"), {"-n", "true"}).exit_code == 0;
  if (!may_change_system) {
    if (qEnvironmentVariableIsSet("CI")) FAIL() << "installing a package needs root or sudo without a password";
    GTEST_SKIP() << "installing a package needs root or sudo without a password";
  }
  // One package test at a time on this machine, whoever runs it.
  const int lock_fd = ::open("/tmp/ondrel_package_test.lock", O_CREAT | O_RDWR, 0666);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock_fd};
  if (package_installed()) {
    // Someone's own installation: never touched by a test.
    if (qEnvironmentVariableIsSet("CI")) FAIL() << "an ondrel package is already installed on this machine";
    GTEST_SKIP() << "an ondrel package is already installed on this machine; the test leaves it alone";
  }

  QTemporaryDir output;
  const Outcome pack = run(QStringLiteral("cpack"),
                       {"--config", ONDREL_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", output.path()});
  ASSERT_EQ(pack.exit_code, 0) << pack.output.toStdString();
  const QStringList packages = QDir(output.path()).entryList({"ondrel_*.deb"}, QDir::Files);
  ASSERT_EQ(packages.size(), 1) << pack.output.toStdString();
  const QString package = QDir(output.path()).filePath(packages.first());

  // Run-time dependencies only: the libraries it links, and what it loads or reads at run time.
  const QString depends = run(QStringLiteral("dpkg-deb"), {"-f", package, "Depends"}).output;
  for (const char *needed :
       {"libqt6widgets6", "libportaudio2", "libespeak-ng1", "espeak-ng-data", "libasound2-plugins", "fonts-noto-cjk"})
    EXPECT_TRUE(depends.contains(QString::fromLatin1(needed))) << needed << " missing from: " << depends.toStdString();
  static const QRegularExpression development_package(QStringLiteral("-dev\\b"));
  EXPECT_FALSE(development_package.match(depends).hasMatch()) << depends.toStdString();

  // Installing it must bring nothing else onto this machine (bootstrap installed every dependency).
  const Outcome simulation = run_privileged(QStringLiteral("apt-get"), QStringList{"-s", "install", package});
  ASSERT_EQ(simulation.exit_code, 0) << simulation.output.toStdString();
  QStringList installs;
  for (const QString &line : simulation.output.split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("Inst "))) installs << line.section(QLatin1Char(' '), 1, 1);
  ASSERT_EQ(installs, QStringList{"ondrel"}) << "run scripts/bootstrap.sh first; apt-get would also install: "
                                             << installs.join(' ').toStdString();

  RemoveAtEnd remove_at_end;
  remove_at_end.armed = true;
  const Outcome install = run_privileged(QStringLiteral("apt-get"), apt_options() + QStringList{"install", package});
  ASSERT_EQ(install.exit_code, 0) << install.output.toStdString();
  ASSERT_TRUE(package_installed());
  for (const char *file : {"/usr/bin/ondrel", "/usr/bin/ondrel-say", "/usr/lib/ondrel/libondrel_core.so",
                           "/usr/share/ondrel/icon/Ondrel.png", "/usr/share/ondrel/resources/styles/minimal_dark.qss",
                           "/usr/share/ondrel/resources/styles/minimal_light.qss",
                           "/usr/share/applications/app.ondrel.Ondrel.desktop",
                           "/usr/share/icons/hicolor/256x256/apps/app.ondrel.Ondrel.png"})
    EXPECT_TRUE(QFileInfo::exists(QString::fromLatin1(file))) << file;

  // The installed tool speaks, with the user's files in a home folder of its own.
  QTemporaryDir home;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  const QString spoken = QDir(home.path()).filePath("hello.wav");
  const Outcome say = run(QStringLiteral("/usr/bin/ondrel-say"), {"--out", spoken, "Hello from the package"}, 120000,
                      environment);
  EXPECT_EQ(say.exit_code, 0) << say.output.toStdString();
  EXPECT_GT(QFileInfo(spoken).size(), 24000);

  const Outcome purge = run_privileged(QStringLiteral("apt-get"), apt_options() + QStringList{"purge", "ondrel"});
  EXPECT_EQ(purge.exit_code, 0) << purge.output.toStdString();
  EXPECT_FALSE(package_installed());
  for (const char *file : {"/usr/bin/ondrel", "/usr/lib/ondrel", "/usr/share/ondrel"})
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(file))) << file;
}

}  // namespace
}  // namespace ondrel
