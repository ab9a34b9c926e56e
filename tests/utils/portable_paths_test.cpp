#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

using test::write_file;

TEST(PortablePaths, GettersLiveUnderTheRootAndCreateTheirFolders) {
  test::TempAppRoot root;
  EXPECT_FALSE(is_portable_mode());
  EXPECT_EQ(get_config_path(), root.file("config"));
  EXPECT_EQ(get_config_file_path(), root.file("config/settings.json"));
  EXPECT_EQ(get_templates_path(), root.file("config/templates"));
  EXPECT_EQ(get_categories_file_path(), root.file("config/templates/categories.json"));
  for (const char *folder : {"config", "config/templates"}) EXPECT_TRUE(QFileInfo(root.file(folder)).isDir());
  EXPECT_FALSE(QFileInfo::exists(get_config_file_path()));
  EXPECT_EQ(get_resource_path("icon/Ondrel.png"), root.file("icon/Ondrel.png"));
}

TEST(PortablePaths, PackagedModeTakesResourcesFromInternal) {
  test::TempAppRoot root;
  QDir().mkpath(root.file("_internal"));
  EXPECT_TRUE(is_portable_mode());
  EXPECT_EQ(get_resource_path("icon/Ondrel.png"), root.file("_internal/icon/Ondrel.png"));
}

TEST(PortablePaths, SettingsFoldersResolveAgainstTheRootNotTheWorkingDirectory) {
  test::TempAppRoot root;
  const QString previous = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());
  EXPECT_EQ(resolve_app_path("voice_files"), root.file("voice_files"));
  EXPECT_EQ(resolve_app_path("./config/../config"), root.file("config"));
  EXPECT_EQ(resolve_app_path("/srv/voices/"), QStringLiteral("/srv/voices"));
  QDir::setCurrent(previous);
}

TEST(PortablePaths, BuiltInVoicesAreCopiedOnlyIntoAnEmptyVoiceFolderOfAPackagedInstall) {
  struct Case {
    const char *name;
    bool packaged;
    const char *existing_entry;  // created in voice_files before start, or nullptr
    bool expect_copy;
  };
  for (const auto &c : {Case{"first packaged start", true, nullptr, true},
                        Case{"voice folder with an empty sub-folder", true, "empty_sub/", false},
                        Case{"voice folder with a file", true, "mine.wav", false},
                        Case{"development mode", false, nullptr, false}}) {
    test::TempAppRoot root;
    const QString source = root.file(c.packaged ? "_internal/voice_files" : "shipped/voice_files");
    write_file(source + "/Sarira-F.wav", "RIFF");
    write_file(source + "/Sarira-F.txt", "Hello there.");
    write_file(source + "/embeddings/Demo/embedding.pt", "prompt");
    if (c.existing_entry) {
      const QString entry = root.file(QStringLiteral("voice_files/") + c.existing_entry);
      if (entry.endsWith('/')) QDir().mkpath(entry);
      else write_file(entry, "x");
    }
    ASSERT_TRUE(initialize_portable_directories()) << c.name;
    for (const char *folder : {"config", "logs", "voice_files", "whisper_models"}) {
      EXPECT_TRUE(QFileInfo(root.file(folder)).isDir()) << c.name << " " << folder;
    }
    EXPECT_EQ(QFileInfo::exists(root.file("voice_files/Sarira-F.wav")), c.expect_copy) << c.name;
    EXPECT_EQ(QFileInfo::exists(root.file("voice_files/embeddings/Demo/embedding.pt")), c.expect_copy) << c.name;
  }
}

TEST(PortablePaths, FfmpegFolderLookup) {
  {
    test::TempAppRoot root;
    QDir().mkpath(root.file("_internal/ffmpeg"));
    QDir().mkpath(root.file("ffmpeg"));
    EXPECT_EQ(get_ffmpeg_path(), root.file("_internal/ffmpeg"));
  }
  {
    test::TempAppRoot root;
    QDir().mkpath(root.file("ffmpeg"));
    EXPECT_EQ(get_ffmpeg_path(), root.file("ffmpeg"));
  }
  {
    test::TempAppRoot root;
    write_file(root.file("ffmpeg"), "not a folder");
    EXPECT_TRUE(get_ffmpeg_path().isEmpty());
  }
}

}  // namespace
}  // namespace ondrel
