/*
 * Checks how the program chooses where its files live in three layouts. The first is a development
 * root. The second is a packaged root, marked by an _internal folder. The third is an installed
 * prefix with bin/ beside share/ondrel/, whose user data goes to the XDG config, state and data
 * folders under HOME. Path getters and resolve_app_path are compared with file() paths of a
 * test::TempAppRoot or with paths under the home folder, while InstalledLayout saves and restores
 * the environment it changes. initialize_portable_directories is checked for the folders it
 * creates and for when it copies the shipped voices.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <tuple>
#include <vector>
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
  // Without _internal this is not portable mode, yet the config paths still sit under the root.
  EXPECT_FALSE(is_portable_mode());
  EXPECT_EQ(get_config_path(), root.file("config"));
  EXPECT_EQ(get_config_file_path(), root.file("config/settings.json"));
  EXPECT_EQ(get_templates_path(), root.file("config/templates"));
  EXPECT_EQ(get_categories_file_path(), root.file("config/templates/categories.json"));
  // The getters above create their folders as a side effect, but settings.json itself is not
  // created.
  for (const char *folder : {"config", "config/templates"}) EXPECT_TRUE(QFileInfo(root.file(folder)).isDir());
  EXPECT_FALSE(QFileInfo::exists(get_config_file_path()));
  // Outside packaged mode, resources are read straight from the root.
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
  // Moving the working directory to the temp folder proves that relative names do not resolve
  // against it.
  QDir::setCurrent(QDir::tempPath());
  EXPECT_EQ(resolve_app_path("voice_files"), root.file("voice_files"));
  // The result is normalised: './config/../config' becomes root/config, and an absolute path keeps
  // its place but loses its trailing slash.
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
  // Copying happens only on the first packaged start. Any entry in voice_files counts as not
  // empty, even an empty sub-folder, and development mode never copies.
  for (const auto &c : {Case{"first packaged start", true, nullptr, true},
                        Case{"voice folder with an empty sub-folder", true, "empty_sub/", false},
                        Case{"voice folder with a file", true, "mine.wav", false},
                        Case{"development mode", false, nullptr, false}}) {
    test::TempAppRoot root;
    // The development case places its voices outside _internal, so a copy there would mean the
    // wrong source was used.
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
    // A top-level file and a nested one are both checked, so the copy must be recursive.
    EXPECT_EQ(QFileInfo::exists(root.file("voice_files/Sarira-F.wav")), c.expect_copy) << c.name;
    EXPECT_EQ(QFileInfo::exists(root.file("voice_files/embeddings/Demo/embedding.pt")), c.expect_copy) << c.name;
  }
}

TEST(PortablePaths, FfmpegFolderLookup) {
  {
    test::TempAppRoot root;
    QDir().mkpath(root.file("_internal/ffmpeg"));
    QDir().mkpath(root.file("ffmpeg"));
    // _internal/ffmpeg wins when both folders exist.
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
    // A plain file named ffmpeg is not a folder, so no path is returned.
    EXPECT_TRUE(get_ffmpeg_path().isEmpty());
  }
}

// An install prefix (bin/ beside share/ondrel/) with the XDG variables pointed
// into a fresh home folder.
class InstalledLayout {
 public:
  InstalledLayout() {
    QDir().mkpath(prefix_.file("share/ondrel/icon"));
    QDir().mkpath(prefix_.file("bin"));
    // Each variable's value is saved together with whether it was set at all, so the destructor
    // can unset a variable that was absent rather than leave it empty.
    for (const char *name : kVariables) saved_.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
    qputenv("HOME", home_.path().toLocal8Bit());
    // Unsetting the XDG variables makes the defaults under HOME apply.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) qunsetenv(name);
  }
  ~InstalledLayout() {
    for (const auto &[name, value, was_set] : saved_) {
      if (was_set) qputenv(name, value);
      else qunsetenv(name);
    }
  }
  QString prefix(const QString &relative) const { return prefix_.file(relative); }
  QString home(const QString &relative) const { return QDir(home_.path()).filePath(relative); }

 private:
  static constexpr const char *kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"};
  QTemporaryDir home_;
  test::TempAppRoot prefix_;
  std::vector<std::tuple<const char *, QByteArray, bool>> saved_;
};

TEST(PortablePaths, AnInstalledProgramKeepsItsDataInTheXdgFoldersOfTheUser) {
  InstalledLayout installed;
  EXPECT_TRUE(is_installed_mode());
  EXPECT_FALSE(is_portable_mode());
  // The app root is the prefix itself.
  EXPECT_EQ(get_app_root(), installed.prefix(""));
  EXPECT_EQ(get_resource_path("icon/Ondrel.png"), installed.prefix("share/ondrel/icon/Ondrel.png"));

  const struct {
    QString actual;
    const char *expected_under_home;
  } cases[] = {
      {get_config_path(), ".config/ondrel"},
      {get_config_file_path(), ".config/ondrel/settings.json"},
      {get_templates_path(), ".config/ondrel/templates"},
      {get_categories_file_path(), ".config/ondrel/templates/categories.json"},
      {get_logs_path(), ".local/state/ondrel"},
      {get_data_root(), ".local/share/ondrel"},
      {get_voice_files_path(), ".local/share/ondrel/voice_files"},
      {get_whisper_models_path(), ".local/share/ondrel/whisper_models"},
      // Folders named in the settings keep their meaning.
      {resolve_app_path("voice_files"), ".local/share/ondrel/voice_files"},
      {resolve_app_path("config/settings.json"), ".config/ondrel/settings.json"},
      {resolve_app_path("config"), ".config/ondrel"},
      {resolve_app_path("logs/ondrel.log"), ".local/state/ondrel/ondrel.log"},
      {resolve_app_path("training_workspace"), ".local/share/ondrel/training_workspace"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.actual, installed.home(c.expected_under_home)) << c.expected_under_home;

  // The folders are created under the XDG locations in the home folder.
  ASSERT_TRUE(initialize_portable_directories());
  for (const char *folder : {".config/ondrel", ".local/state/ondrel", ".local/share/ondrel/voice_files"})
    EXPECT_TRUE(QFileInfo(installed.home(folder)).isDir()) << folder;
  // Nothing is written into the prefix.
  EXPECT_EQ(QDir(installed.prefix("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({"bin", "share"}));
}

TEST(PortablePaths, InstalledModeHonoursAbsoluteXdgVariablesAndIgnoresRelativeOnes) {
  InstalledLayout installed;
  QTemporaryDir elsewhere;
  const QString config_home = QDir(elsewhere.path()).filePath("cfg");
  qputenv("XDG_CONFIG_HOME", config_home.toLocal8Bit());
  qputenv("XDG_STATE_HOME", QDir(elsewhere.path()).filePath("state").toLocal8Bit());
  qputenv("XDG_DATA_HOME", "relative/data");  // invalid: the default applies
  // An absolute XDG_CONFIG_HOME is used as given, with ondrel appended, while the relative
  // XDG_DATA_HOME falls back to ~/.local/share.
  EXPECT_EQ(get_config_file_path(), config_home + "/ondrel/settings.json");
  EXPECT_EQ(get_logs_path(), QDir(elsewhere.path()).filePath("state/ondrel"));
  EXPECT_EQ(get_voice_files_path(), installed.home(".local/share/ondrel/voice_files"));
}

TEST(PortablePaths, AnInstalledProgramCopiesItsShippedVoicesIntoAnEmptyVoiceFolder) {
  InstalledLayout installed;
  write_file(installed.prefix("share/ondrel/voice_files/Sarira-F.wav"), "RIFF");
  ASSERT_TRUE(initialize_portable_directories());
  EXPECT_TRUE(QFileInfo::exists(installed.home(".local/share/ondrel/voice_files/Sarira-F.wav")));
  // The shipped copy under share/ stays in place, so the voices are copied, not moved.
  EXPECT_TRUE(QFileInfo::exists(installed.prefix("share/ondrel/voice_files/Sarira-F.wav")));
}

}  // namespace
}  // namespace ondrel
