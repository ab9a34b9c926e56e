#include "utils/portable_paths.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include "utils/logging.h"

namespace ondrel {
namespace {

QMutex override_mutex;
QString root_override;

QString executable_dir() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

QString created(const QString &path) {
  if (!QDir().mkpath(path)) throw std::runtime_error(("Cannot create folder " + path).toStdString());
  return path;
}

QString under_root(const QString &relative) { return QDir(get_app_root()).filePath(relative); }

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
      if (!QFile::copy(entry.absoluteFilePath(), destination))
        throw std::runtime_error(("Cannot copy " + entry.absoluteFilePath()).toStdString());
      QFile copy(destination);
      if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(entry.lastModified(), QFileDevice::FileModificationTime);
        copy.setFileTime(entry.lastRead(), QFileDevice::FileAccessTime);
      }
    }
    logger()->info("Copied built-in voice entry: {}", entry.fileName());
  }
}

bool copy_builtin_voices() {
  if (!is_portable_mode()) return true;
  const QString source = QDir(get_app_root()).filePath(QStringLiteral("_internal/voice_files"));
  if (!QFileInfo(source).isDir()) return true;
  const QString target = get_voice_files_path();
  const auto existing = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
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
  root_override = root.isEmpty() ? QString() : QFileInfo(root).absoluteFilePath();
}

bool is_portable_mode() {
  {
    QMutexLocker lock(&override_mutex);
    if (!root_override.isEmpty()) return QFileInfo(QDir(root_override).filePath(QStringLiteral("_internal"))).isDir();
  }
  return QFileInfo(QDir(executable_dir()).filePath(QStringLiteral("_internal"))).isDir();
}

QString get_app_root() {
  QString root;
  {
    QMutexLocker lock(&override_mutex);
    root = root_override;
  }
  if (root.isEmpty()) root = is_portable_mode() ? executable_dir() : QStringLiteral(ONDREL_SOURCE_ROOT);
  const QString canonical = QFileInfo(root).canonicalFilePath();
  return canonical.isEmpty() ? QFileInfo(root).absoluteFilePath() : canonical;
}

QString get_data_root() { return get_app_root(); }
QString get_config_path() { return created(under_root(QStringLiteral("config"))); }
QString get_config_file_path() { return under_root(QStringLiteral("config/settings.json")); }
QString get_logs_path() { return created(under_root(QStringLiteral("logs"))); }
QString get_voice_files_path() { return created(under_root(QStringLiteral("voice_files"))); }
QString get_whisper_models_path() { return created(under_root(QStringLiteral("whisper_models"))); }
QString get_templates_path() { return created(under_root(QStringLiteral("config/templates"))); }
QString get_categories_file_path() { return under_root(QStringLiteral("config/templates/categories.json")); }

QString get_resource_root() {
  return is_portable_mode() ? under_root(QStringLiteral("_internal")) : get_app_root();
}

QString get_resource_path(const QString &relative) { return QDir(get_resource_root()).filePath(relative); }

QString get_ffmpeg_path() {
  if (is_portable_mode()) {
    const QString packaged = under_root(QStringLiteral("_internal/ffmpeg"));
    if (QFileInfo::exists(packaged)) return packaged;
  }
  const QString beside = under_root(QStringLiteral("ffmpeg"));
  if (QFileInfo(beside).isDir()) return beside;
  logger()->warn("FFmpeg directory not found");
  return {};
}

QString resolve_app_path(const QString &path) {
  if (path.isEmpty()) return get_app_root();
  QString expanded = path;
  if (expanded.startsWith(QStringLiteral("~/"))) expanded = QDir::home().filePath(expanded.mid(2));
  if (QDir::isAbsolutePath(expanded)) return QDir::cleanPath(expanded);
  return QDir::cleanPath(QDir(get_app_root()).filePath(expanded));
}

bool initialize_portable_directories() {
  try {
    for (const auto &directory : {get_config_path(), get_logs_path(), get_voice_files_path(), get_whisper_models_path()}) {
      logger()->info("Initialized directory: {}", directory);
    }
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
    logger()->info("App root: {}", get_app_root());
    logger()->info("Data root: {}", get_data_root());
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
