// The inspector this platform builds (the Windows registry and process list
// under Wine, /proc on Linux) answers about the machine it runs on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/system_inspector.h"

namespace ondrel {
namespace {

// Names match by a case-insensitive prefix, so a cut-off or differently cased name still counts.
TEST(SystemInspector, FindsThisProcessAmongTheRunningOnes) {
  auto inspector = create_system_inspector();
  const auto names = inspector->running_process_names();
  ASSERT_TRUE(names.has_value());
  // Linux keeps the first 15 characters of a process's name.
  const QString own = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
  bool found = false;
  for (const QString &name : *names) found = found || name.startsWith(own, Qt::CaseInsensitive);
  EXPECT_TRUE(found) << own.toStdString() << " not among " << names->join(QStringLiteral(", ")).toStdString();
}

// A folder must not pass as a file, a file must not pass as a folder, and a missing path passes as
// neither.
TEST(SystemInspector, TellsFilesFromFolders) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("marker.txt"));
  QFile marker(file);
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  auto inspector = create_system_inspector();
  EXPECT_TRUE(inspector->folder_exists(dir.path()));
  EXPECT_FALSE(inspector->file_exists(dir.path()));
  EXPECT_TRUE(inspector->file_exists(file));
  EXPECT_FALSE(inspector->folder_exists(file));
  EXPECT_FALSE(inspector->file_exists(dir.filePath(QStringLiteral("missing"))));
}

// Without a registry, reading any key must return no value. With one, CurrentBuildNumber must be a
// text that converts to a positive number, and a key that does not exist must return no value.
TEST(SystemInspector, ReadsTheMachineRegistryWhereThereIsOne) {
  auto inspector = create_system_inspector();
  if (!inspector->has_registry()) {
    EXPECT_FALSE(inspector->read_machine_registry_key(QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")));
    return;
  }
  const auto version = inspector->read_machine_registry_key(QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
  ASSERT_TRUE(version.has_value());
  // count checks that the value is there before at reads it, since at would throw on a missing
  // name.
  ASSERT_TRUE(version->count(QStringLiteral("CurrentBuildNumber")));  // a text value
  EXPECT_GT(version->at(QStringLiteral("CurrentBuildNumber")).toInt(), 0);
  EXPECT_FALSE(inspector->read_machine_registry_key(QStringLiteral("SOFTWARE\\Ondrel\\No Such Key")).has_value());
}

}  // namespace
}  // namespace ondrel
