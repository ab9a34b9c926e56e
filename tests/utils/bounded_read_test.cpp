// Reading a file up to a limit: what is there, or one byte past the limit so
// that the caller can refuse it, also from a pipe whose size is unknown.
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "utils/bounded_read.h"

namespace ondrel {
namespace {

TEST(BoundedRead, ReturnsWhatIsThereOrOneBytePastTheLimit) {
  struct Case {
    qint64 file_bytes, limit, expected;
  };
  const Case cases[] = {{0, 100, 0}, {10, 100, 10}, {100, 100, 100}, {101, 100, 101}, {300000, 100, 101},
                        {300000, 200000, 200001}};
  QTemporaryDir folder;
  for (const auto &c : cases) {
    const QString path = folder.filePath(QStringLiteral("data"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray content(c.file_bytes, 'x');
    for (qint64 i = 0; i < c.file_bytes; i += 997) content[i] = char('a' + i % 26);
    out.write(content);
    out.close();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray got = read_bounded(in, c.limit);
    EXPECT_EQ(got.size(), c.expected) << c.file_bytes << " bytes, limit " << c.limit;
    EXPECT_EQ(got, content.left(c.expected));
  }
}

TEST(BoundedRead, APipeThatNeverEndsIsCutAtTheLimit) {
  QTemporaryDir folder;
  const QString fifo = folder.filePath(QStringLiteral("endless"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QProcess writer;  // writes "y" lines until killed; the shell opens the pipe after it started
  writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec yes > \"$0\""), fifo});
  QFile in(fifo);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(read_bounded(in, 100000).size(), 100001);
  writer.kill();
  writer.waitForFinished();
}

}  // namespace
}  // namespace ondrel
