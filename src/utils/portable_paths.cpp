/*
 * Decides, on every call, which of three folder layouts the program runs in, judged from an
 * override root or from the executable's location, and derives the data, config, log, resource and
 * tool paths from that layout. current_layout is the single decision point, and the public getters
 * call it afresh each time, so a changed override takes effect on the next call. The installed
 * layout sends writable folders to XDG locations, while the other layouts keep them under the
 * application root. The startup helpers create the folders, seed the voice folder from the shipped
 * voices and log the result.
 */
#include "utils/portable_paths.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include "platform/executable_path.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

// Guards only root_override, which set_app_root_override may write from one thread while another
// resolves a path.
QMutex override_mutex;
QString root_override;

QString executable_dir() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  // Before a QCoreApplication exists, the executable's path is cut at its last slash, so
  // "/opt/app/bin/ondrel" gives "/opt/app/bin".
  return running_executable_path().section(QLatin1Char('/'), 0, -2);
}

QString created(const QString &path) {
  // Every "created" getter throws through here when its folder cannot be made.
  // initialize_portable_directories and ensure_portable_compatibility catch the exception and
  // return false.
  if (!QDir().mkpath(path)) throw std::runtime_error(("Cannot create folder " + path).toStdString());
  return path;
}

// The folder that holds the program's read-only resources in an install prefix.
const QString kInstalledResources = QStringLiteral("share/ondrel");

struct Layout {
  DataLayout kind = DataLayout::DEVELOPMENT;
  QString root;  // application root: executable folder, install prefix or source tree
};

QString canonical(const QString &path) {
  const QString resolved = QFileInfo(path).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, so a missing root still comes back
  // absolute, only without resolved links.
  return resolved.isEmpty() ? QFileInfo(path).absoluteFilePath() : resolved;
}

Layout current_layout() {
  QString override_root;
  {
    QMutexLocker lock(&override_mutex);
    // The override is copied under the lock and used outside it, so the filesystem checks below
    // never run while the lock is held.
    override_root = root_override;
  }
  if (!override_root.isEmpty()) {
    // "_internal" is tested before "share/ondrel", so a root holding both counts as packaged.
    if (QFileInfo(QDir(override_root).filePath(QStringLiteral("_internal"))).isDir())
      return {DataLayout::PORTABLE, canonical(override_root)};
    if (QFileInfo(QDir(override_root).filePath(kInstalledResources)).isDir())
      return {DataLayout::INSTALLED, canonical(override_root)};
    return {DataLayout::DEVELOPMENT, canonical(override_root)};
  }
  const QString program_dir = executable_dir();
  if (QFileInfo(QDir(program_dir).filePath(QStringLiteral("_internal"))).isDir())
    return {DataLayout::PORTABLE, canonical(program_dir)};
  const QString prefix = QDir::cleanPath(program_dir + QStringLiteral("/.."));
  // The installed layout needs both the "bin" folder name and the resources one level up. Either
  // one alone falls through to development.
  if (QFileInfo(program_dir).fileName() == QStringLiteral("bin") &&
      QFileInfo(QDir(prefix).filePath(kInstalledResources)).isDir())
    return {DataLayout::INSTALLED, canonical(prefix)};
  // The development root comes from the ONDREL_SOURCE_ROOT macro, so it is fixed at build time and
  // does not depend on the current folder.
  return {DataLayout::DEVELOPMENT, canonical(QStringLiteral(ONDREL_SOURCE_ROOT))};
}

// An XDG base folder: the variable when it holds an absolute path (relative
// values are invalid and ignored), otherwise its default under the home folder.
QString xdg_folder(const char *variable, const QString &default_under_home) {
  const QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  // Example: with XDG_CONFIG_HOME unset, or set to a relative path, and home /home/u, this gives
  // "/home/u/.config", to which installed_folder adds "ondrel".
  return QDir::cleanPath(QDir::home().filePath(default_under_home));
}

QString installed_folder(const char *variable, const QString &default_under_home) {
  return QDir(xdg_folder(variable, default_under_home)).filePath(QStringLiteral("ondrel"));
}

QString under_root(const QString &relative) { return QDir(get_app_root()).filePath(relative); }
QString under_data_root(const QString &relative) { return QDir(get_data_root()).filePath(relative); }

QString config_folder() {
  if (is_installed_mode()) return installed_folder("XDG_CONFIG_HOME", QStringLiteral(".config"));
  return under_root(QStringLiteral("config"));
}

QString logs_folder() {
  if (is_installed_mode()) return installed_folder("XDG_STATE_HOME", QStringLiteral(".local/state"));
  return under_root(QStringLiteral("logs"));
}

auto logger() { return get_logger("PortablePaths"); }

// Copies |source| into |target| recursively, keeping file time stamps.
void copy_tree(const QString &source, const QString &target) {
  QDir().mkpath(target);
  const QDir dir(source);
  for (const auto &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString destination = QDir(target).filePath(entry.fileName());
    if (entry.isDir()) {
      copy_tree(entry.absoluteFilePath(), destination);
    } else {
      // QFile::copy does not overwrite an existing destination, so a name already present in the
      // target throws here.
      if (!QFile::copy(entry.absoluteFilePath(), destination))
        throw std::runtime_error(("Cannot copy " + entry.absoluteFilePath()).toStdString());
      QFile copy(destination);
      // The copy is reopened only to restore its times. If it cannot be opened, it keeps the copy
      // time and no error is raised.
      if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(entry.lastModified(), QFileDevice::FileModificationTime);
        copy.setFileTime(entry.lastRead(), QFileDevice::FileAccessTime);
      }
    }
    logger()->info("Copied built-in voice entry: {}", entry.fileName());
  }
}

bool copy_builtin_voices() {
  // The development layout copies nothing and counts as success; so does a missing voice_files
  // resource folder.
  if (get_data_layout() == DataLayout::DEVELOPMENT) return true;
  const QString source = get_resource_path(QStringLiteral("voice_files"));
  if (!QFileInfo(source).isDir()) return true;
  const QString target = get_voice_files_path();
  const auto existing = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  // Any entry at all, even a hidden file, marks the folder as already filled, so built-in voices
  // never mix with or overwrite what is there. An emptied folder is filled again on the next call.
  if (!existing.isEmpty()) {
    logger()->debug("Voice folder already has {} entries, skipping built-in voices", existing.size());
    return true;
  }
  try {
    logger()->info("Copying built-in voices from {} to {}", source, target);
    copy_tree(source, target);
    logger()->info("Built-in voices copied");
    return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to copy built-in voices: {}", e.what());
    return false;
  }
}

}  // namespace

void set_app_root_override(const QString &root) {
  QMutexLocker lock(&override_mutex);
  // Stored as an absolute path, so a relative override keeps naming the same folder if the working
  // folder changes later.
  root_override = root.isEmpty() ? QString() : QFileInfo(root).absoluteFilePath();
}

DataLayout get_data_layout() { return current_layout().kind; }
bool is_portable_mode() { return get_data_layout() == DataLayout::PORTABLE; }
bool is_installed_mode() { return get_data_layout() == DataLayout::INSTALLED; }

QString get_app_root() { return current_layout().root; }

QString get_data_root() {
  // Only the installed layout separates the data root from the application root.
  if (is_installed_mode()) return installed_folder("XDG_DATA_HOME", QStringLiteral(".local/share"));
  return get_app_root();
}

QString get_config_path() { return created(config_folder()); }
QString get_config_file_path() { return QDir(config_folder()).filePath(QStringLiteral("settings.json")); }
QString get_logs_path() { return created(logs_folder()); }
QString get_voice_files_path() { return created(under_data_root(QStringLiteral("voice_files"))); }
QString get_whisper_models_path() { return created(under_data_root(QStringLiteral("whisper_models"))); }
QString get_templates_path() { return created(QDir(config_folder()).filePath(QStringLiteral("templates"))); }
QString get_categories_file_path() {
  return QDir(config_folder()).filePath(QStringLiteral("templates/categories.json"));
}

QString get_resource_root() {
  const Layout layout = current_layout();
  switch (layout.kind) {
    case DataLayout::PORTABLE: return QDir(layout.root).filePath(QStringLiteral("_internal"));
    case DataLayout::INSTALLED: return QDir(layout.root).filePath(kInstalledResources);
    case DataLayout::DEVELOPMENT: break;
  }
  return layout.root;
}

QString get_resource_path(const QString &relative) { return QDir(get_resource_root()).filePath(relative); }

QString get_ffmpeg_path() {
  // Outside development, a shipped "ffmpeg" entry (file or folder) among the resources wins.
  // Otherwise only a folder named ffmpeg in the data root counts.
  if (get_data_layout() != DataLayout::DEVELOPMENT) {
    const QString shipped = get_resource_path(QStringLiteral("ffmpeg"));
    if (QFileInfo::exists(shipped)) return shipped;
  }
  const QString beside = under_data_root(QStringLiteral("ffmpeg"));
  if (QFileInfo(beside).isDir()) return beside;
  logger()->warn("FFmpeg directory not found");
  return {};
}

QString resolve_app_path(const QString &path) {
  // An empty setting means the application root itself.
  if (path.isEmpty()) return get_app_root();
  QString expanded = path;
  // Only "~/" is expanded, so "~user/x" stays a relative path under the data root.
  if (expanded.startsWith(QStringLiteral("~/"))) expanded = QDir::home().filePath(expanded.mid(2));
  if (QDir::isAbsolutePath(expanded)) return QDir::cleanPath(expanded);
  const QString cleaned = QDir::cleanPath(expanded);
  // Example: "config/templates" gives <config folder>/templates, which in the installed layout
  // with XDG_CONFIG_HOME unset is ~/.config/ondrel/templates. "voices/a" gives <data
  // root>/voices/a.
  const QString first = cleaned.section(QLatin1Char('/'), 0, 0);
  const QString rest = cleaned.section(QLatin1Char('/'), 1);
  // The program's own folders keep their meaning in every layout.
  if (first == QStringLiteral("config")) return QDir::cleanPath(config_folder() + QLatin1Char('/') + rest);
  if (first == QStringLiteral("logs")) return QDir::cleanPath(logs_folder() + QLatin1Char('/') + rest);
  return QDir::cleanPath(QDir(get_data_root()).filePath(cleaned));
}

bool initialize_portable_directories() {
  try {
    // Each getter creates its folder, and one failure throws, so the whole function returns false.
    for (const auto &directory : {get_config_path(), get_logs_path(), get_voice_files_path(), get_whisper_models_path()}) {
      logger()->info("Initialized directory: {}", directory);
    }
    // Its result is not checked: a failed copy is logged inside it, and initialization still
    // returns true.
    copy_builtin_voices();
    const QString ffmpeg = get_ffmpeg_path();
    if (ffmpeg.isEmpty()) {
      logger()->warn("FFmpeg not found - audio processing may be limited");
    } else {
      logger()->info("FFmpeg found at: {}", ffmpeg);
    }
    return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to initialize portable directories: {}", e.what());
    return false;
  }
}

bool ensure_portable_compatibility() {
  try {
    logger()->info("=== Portable Mode Diagnostics ===");
    logger()->info("Portable mode: {}", is_portable_mode());
    logger()->info("Installed mode: {}", is_installed_mode());
    logger()->info("App root: {}", get_app_root());
    logger()->info("Data root: {}", get_data_root());
    // These getters create their folders, so the diagnostics already make config and logs before
    // initialize_portable_directories runs.
    logger()->info("Config path: {}", get_config_path());
    logger()->info("Logs path: {}", get_logs_path());
    logger()->info("Voice files path: {}", get_voice_files_path());
    const QString ffmpeg = get_ffmpeg_path();
    logger()->info("FFmpeg path: {}", ffmpeg.isEmpty() ? QStringLiteral("None") : ffmpeg);
    logger()->info("=== End Diagnostics ===");
    return initialize_portable_directories();
  } catch (const std::exception &e) {
    logger()->error("Failed to ensure portable compatibility: {}", e.what());
    return false;
  }
}

}  // namespace ondrel
