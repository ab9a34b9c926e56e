// The voice folder watched on a real folder: recordings added, removed and put in a new
// sub-folder are told within two seconds, the settings' write probe and other hidden files
// are not, and a burst of changes is told once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "services/voice_folder_watcher.h"
#include "support/async_test.h"
#include "support/voice_test_files.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class VoiceFolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    watcher_.watch(dir_.path());
  }
  QString path(const QString &name) const { return dir_.filePath(name); }
  // True when folder_changed came (once more) within two seconds.
  bool told_within_two_seconds() {
    const auto before = told_.count();
    return test::process_events_until([&] { return told_.count() > before; }, 2s);
  }
  // Waits out a quiet spell and tells whether anything came meanwhile.
  bool told_while_waiting() {
    const auto before = told_.count();
    test::process_events_until([] { return false; }, std::chrono::milliseconds(VoiceFolderWatcher::kQuietMs * 3));
    return told_.count() > before;
  }

  QTemporaryDir dir_;
  VoiceFolderWatcher watcher_;
  QSignalSpy told_{&watcher_, &VoiceFolderWatcher::folder_changed};
};

// A file dropped into the voice folder was not listed until Refresh.
TEST_F(VoiceFolderWatcherTest, AddedRemovedAndNestedRecordingsAreTold) {
  test::write_pcm_wav(path(QStringLiteral("Nova.wav")), 1.0);
  EXPECT_TRUE(told_within_two_seconds()) << "a recording added";
  ASSERT_TRUE(QFile::remove(path(QStringLiteral("Nova.wav"))));
  EXPECT_TRUE(told_within_two_seconds()) << "a recording removed";
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("people"))));
  told_while_waiting();
  test::write_pcm_wav(path(QStringLiteral("people/Reader.wav")), 1.0);
  EXPECT_TRUE(told_within_two_seconds()) << "a recording in a new sub-folder";
}

TEST_F(VoiceFolderWatcherTest, HiddenFilesAndBurstsDoNotRescanOverAndOver) {
  // The settings dialog checks that the folder is writable with a probe file: that check runs
  // after every rescan, and must not start the next one.
  QFile probe(path(QStringLiteral(".write_test")));
  ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
  probe.write("test");
  probe.close();
  QFile::remove(probe.fileName());
  EXPECT_FALSE(told_while_waiting());

  const auto before = told_.count();
  for (int i = 0; i < 5; ++i) test::write_pcm_wav(path(QStringLiteral("Take %1.wav").arg(i)), 0.5);
  EXPECT_TRUE(told_within_two_seconds());
  told_while_waiting();
  EXPECT_EQ(told_.count(), before + 1) << "five files copied at once are one change";
}

TEST_F(VoiceFolderWatcherTest, AnotherFolderIsWatchedInsteadAndNoneStopsWatching) {
  QTemporaryDir other;
  watcher_.watch(other.path());
  test::write_pcm_wav(path(QStringLiteral("Old place.wav")), 0.5);
  EXPECT_FALSE(told_while_waiting());
  test::write_pcm_wav(other.filePath(QStringLiteral("New place.wav")), 0.5);
  EXPECT_TRUE(told_within_two_seconds());
  watcher_.watch(QString());
  test::write_pcm_wav(other.filePath(QStringLiteral("Unseen.wav")), 0.5);
  EXPECT_FALSE(told_while_waiting());
}

}  // namespace
}  // namespace ondrel
