// The one way the program reads a file of the user's: whole, bounded, and
// never from something that is not a regular file (which could block or
// never end).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/file_helpers.h"
#include "utils/regular_file_reader.h"

namespace ondrel {
namespace {

using Status = RegularFileRead::Status;

TEST(RegularFileReader, ReadsRegularFilesAndRefusesEverythingElseWithoutBlocking) {
  QTemporaryDir dir;
  auto at = [&](const char *name) { return QDir(dir.path()).filePath(QString::fromLatin1(name)); };
  test::write_file(at("good.json"), "{\"a\": 1}");
  test::write_file(at("empty.json"), "");
  // At 1001 bytes this file is one byte past the limit of 1000 used below.
  test::write_file(at("big.json"), QByteArray(1001, 'x'));
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so the test
  // would hang if the reader opened it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(at("good.json"), at("link_to_good")));
  ASSERT_TRUE(QFile::link(at("fifo"), at("link_to_fifo")));
  // /dev/zero is a character device that never ends, and it must be refused even when reached
  // through a link.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), at("link_to_zero")));
  // A link whose target does not exist counts as MISSING, the same as an absent path.
  ASSERT_TRUE(QFile::link(at("nowhere"), at("dangling")));
  ASSERT_TRUE(QDir().mkpath(at("folder")));
  // A listening socket in the file system.
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socket_path = QFile::encodeName(at("socket"));
  // snprintf truncates a path longer than sun_path instead of writing past it.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.constData());
  // Binding alone is enough to create the socket's entry in the file system.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

  const struct {
    const char *name;
    Status status;
    QByteArray bytes;
  } cases[] = {
      {"good.json", Status::OK, "{\"a\": 1}"},
      {"empty.json", Status::OK, ""},
      {"link_to_good", Status::OK, "{\"a\": 1}"},
      {"big.json", Status::TOO_LARGE, {}},
      {"fifo", Status::NOT_REGULAR, {}},
      {"link_to_fifo", Status::NOT_REGULAR, {}},
      {"link_to_zero", Status::NOT_REGULAR, {}},
      {"folder", Status::NOT_REGULAR, {}},
      {"socket", Status::NOT_REGULAR, {}},
      {"dangling", Status::MISSING, {}},
      {"missing", Status::MISSING, {}},
  };
  for (const auto &c : cases) {
    const RegularFileRead read = read_regular_file(at(c.name), 1000);
    EXPECT_EQ(read.status, c.status) << c.name << ": " << read.error.toStdString();
    EXPECT_EQ(read.bytes, c.bytes) << c.name;
    // error is filled exactly when the status is not OK.
    EXPECT_EQ(read.error.isEmpty(), c.status == Status::OK) << c.name;
  }
  ::close(server);
}

}  // namespace
}  // namespace ondrel
