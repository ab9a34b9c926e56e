/*
 * Keeps the in-memory voice library: .wav recordings found under the voice folder, built-in
 * speakers, and embedding voices read from their own sub-folder, plus which voice is active. Disk
 * work runs as jobs on a worker pool: listing folders, validating recordings, and reading or
 * writing the JSON cache. Each job gets copies of what it needs and returns a result, and
 * profiles_ and stamps_ are changed only in the coroutine bodies after the await. start() checks
 * the folders, loads the cache, adds built-in speakers, reads embedding voices, optionally scans
 * recordings, and finally restores the saved selection. Scans are serialized by scan_lock_ and
 * cache writes by cache_write_lock_, and stamps_ lets an incremental scan reuse recordings whose
 * path, mtime and size are unchanged.
 */
#include "services/voice_profile_service.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotimer.h>

#include "utils/clock.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/task_runner.h"

namespace ondrel {
namespace {

constexpr auto kPoolName = "VoiceProfile";
// stop() polls every 20 ms until a background save is done, for at most this long; it is compared
// with elapsed milliseconds, so 5.0 means 5000 ms, about 250 polls.
constexpr double kPendingSaveWaitSeconds = 5.0;

// One .wav found by a scan; path, mtime and size become the ScanStamp that a later incremental
// scan compares against.
struct RecordingFile {
  QString path;
  double mtime_s = 0.0;
  qint64 size_bytes = 0;
};

// Result of list_recordings; exists is false when the scan root is not a folder, and
// scan_voice_directory then reports failure.
struct FolderListing {
  bool exists = false;
  std::vector<RecordingFile> files;
  std::vector<QString> vanished;  // previously known recordings that are gone
};

// Matched by name at any depth and case-insensitively, so "Design_Sessions" is skipped too;
// embedding voices are read separately by read_embedding_folders, so files in their folder are
// never taken as recordings.
bool is_excluded_folder(const QString &name) {
  return name.compare(QStringLiteral("design_sessions"), Qt::CaseInsensitive) == 0 ||
         name.compare(kEmbeddingsFolderName, Qt::CaseInsensitive) == 0;
}

// Why |folder| cannot be listed, or empty when it can. Asks the system
// itself: permission bits alone do not tell (privileges, ACLs, mounts).
QString unreadable_reason(const QString &folder) {
  DIR *handle = ::opendir(QFile::encodeName(folder).constData());
  // errno is read right after the failed opendir, before any other call can overwrite it; the
  // system message is decoded from the local 8-bit encoding.
  if (!handle) return QString::fromLocal8Bit(std::strerror(errno));
  ::closedir(handle);
  return {};
}

// Collects "*.wav" below |folder|. Real folders are walked first; symbolic
// links to folders are followed afterwards, each target once, so a link back
// up the tree or a second name for a folder adds nothing. Folders that cannot
// be read are logged and skipped, never fatal.
void collect_recordings(const QString &root, std::vector<RecordingFile> &out, const std::shared_ptr<spdlog::logger> &log) {
  // The root's canonical path is seeded, so a link inside the tree that points back at the root is
  // recognised as already visited and not followed.
  std::set<QString> visited{QFileInfo(root).canonicalFilePath()};
  std::deque<QString> linked_folders;
  // Held in a std::function so the lambda can call itself for sub-folders; visited and
  // linked_folders are shared by reference across all levels of the recursion.
  std::function<void(const QString &)> walk = [&](const QString &folder) {
    if (const QString reason = unreadable_reason(folder); !reason.isEmpty()) {
      log->warn("Skipping voice folder that cannot be read: {} ({})", folder, reason);
      return;
    }
    const auto entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const auto &entry : entries) {
      if (entry.isDir()) {
        if (is_excluded_folder(entry.fileName())) continue;
        if (entry.isSymLink()) {
          // Links are deferred so every real folder's canonical path is in visited before any link
          // is resolved; a link to a folder that appears later in the walk is then recognised as a
          // duplicate.
          linked_folders.push_back(entry.absoluteFilePath());
          continue;
        }
        // Real folders are not checked against visited before walking, since without links the
        // tree cannot loop; they are recorded only so links that resolve here are skipped.
        visited.insert(entry.canonicalFilePath());
        walk(entry.absoluteFilePath());
      } else if (entry.isFile() && entry.suffix().compare(QStringLiteral("wav"), Qt::CaseInsensitive) == 0) {
        out.push_back({entry.absoluteFilePath(), file_mtime_seconds(entry), entry.size()});
      }
    }
  };
  walk(root);
  // The queue is first in, first out, and walk(link) may queue further links, which this loop
  // picks up in turn until none are left.
  while (!linked_folders.empty()) {
    const QString link = linked_folders.front();
    linked_folders.pop_front();
    const QString target = QFileInfo(link).canonicalFilePath();
    // An empty canonical path (a link whose target is missing) and a target already in visited are
    // both skipped with the same message.
    if (target.isEmpty() || !visited.insert(target).second) {
      log->info("Not following {}: it leads to a folder already scanned ({})", link, target);
      continue;
    }
    // The walk goes through the link's own path, so recordings found there keep paths under the
    // link rather than under its target.
    walk(link);
  }
}

// Lists recordings under scan_dir and separately reports which known recordings are gone; the
// vanished check runs even when scan_dir is missing, and known paths may lie outside scan_dir.
FolderListing list_recordings(const QString &scan_dir, const std::vector<QString> &known_recordings,
                              const std::shared_ptr<spdlog::logger> &log) {
  FolderListing listing;
  const QFileInfo root(scan_dir);
  listing.exists = root.isDir();
  if (listing.exists) {
    collect_recordings(root.absoluteFilePath(), listing.files, log);
  }
  for (const auto &path : known_recordings) {
    if (!QFileInfo(path).isFile()) listing.vanished.push_back(path);
  }
  return listing;
}

// Outcome of validating one recording on a worker; the stamp is always filled so rejected files
// can still be reported by path.
struct ProcessedFile {
  std::optional<VoiceProfile> profile;  // empty when building it failed
  ScanStamp stamp;
  QString rejection;  // why the recording is not offered, empty when it is
};

// Runs on a pool worker and lets no std::exception escape: a throw leaves profile empty and puts
// the message in rejection.
ProcessedFile process_recording(const RecordingFile &file, double max_duration,
                                const std::shared_ptr<spdlog::logger> &log) {
  ProcessedFile result;
  // Set before anything that can throw, so even a file that fails to load is reported under its
  // path.
  result.stamp = ScanStamp{file.path, file.mtime_s, file.size_bytes};
  try {
    VoiceProfile profile = create_profile_from_file(file.path);
    // A profile without a known duration is never rejected for length. Example: duration 31.44
    // with max 30 gives "duration 31.4s exceeds limit of 30s".
    if (profile.is_valid && profile.duration && *profile.duration > max_duration) {
      profile.is_valid = false;
      log->warn("Voice file '{}' rejected: duration {:.1f}s exceeds limit of {:.0f}s.", profile.name, *profile.duration,
                max_duration);
      result.rejection = QStringLiteral("duration %1s exceeds limit of %2s")
                             .arg(QString::number(*profile.duration, 'f', 1), QString::number(max_duration, 'f', 0));
    } else if (!profile.is_valid) {
      QStringList reasons;
      for (const auto &issue : profile.validate().issues) reasons << issue.message;
      // The messages from validate() are joined with "; "; when it reports none, a generic reason
      // is used so the rejected list never shows an empty reason.
      result.rejection = reasons.isEmpty() ? QStringLiteral("not a usable recording") : reasons.join(QStringLiteral("; "));
      log->warn("Voice file {} rejected: {}", file.path, result.rejection);
    }
    // Invalid profiles are kept too; scan_voice_directory counts them as invalid and lists them as
    // rejected.
    result.profile = std::move(profile);
  } catch (const std::exception &e) {
    log->error("Failed to process voice file {}: {}", file.path, e.what());
    result.rejection = QString::fromUtf8(e.what());
  }
  return result;
}

// One pool job; tasks start eagerly, so creating several runs them side by side.
QCoro::Task<void> run_on(Executor &pool, std::function<void()> job) { co_await pool.run(job); }

// folder_name is kept beside the profile because metadata may give the voice a different name;
// scan_embeddings_folder looks up both.
struct EmbeddingCandidate {
  QString folder_name;
  VoiceProfile profile;
};

struct EmbeddingListing {
  bool exists = false;
  std::vector<EmbeddingCandidate> candidates;
  // Holds known checkpoints that no longer exist; QFileInfo::exists is used because a checkpoint
  // may be a file or a folder.
  std::vector<QString> vanished;  // checkpoints of known embedding voices that are gone
  std::vector<DamagedVoice> damaged;
};

// Reads every sub-folder of the embeddings folder into a candidate voice or a damaged entry; one
// bad folder is logged and skipped without stopping the rest.
EmbeddingListing read_embedding_folders(const QString &embeddings_dir, const std::vector<QString> &known_checkpoints,
                                        const std::shared_ptr<spdlog::logger> &log) {
  EmbeddingListing listing;
  for (const auto &path : known_checkpoints) {
    if (!QFileInfo::exists(path)) listing.vanished.push_back(path);
  }
  listing.exists = QFileInfo(embeddings_dir).isDir();
  // When the embeddings folder is missing, vanished is still returned, so voices whose checkpoints
  // are gone are dropped anyway.
  if (!listing.exists) return listing;
  // Only sub-folders are voices; loose files in the embeddings folder are ignored, and folders are
  // handled in name order.
  const auto folders = QDir(embeddings_dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const auto &folder : folders) {
    const QString voice_dir = folder.absoluteFilePath();
    try {
      if (const QString reason = unreadable_reason(voice_dir); !reason.isEmpty()) {
        log->error("Failed to load embedding voice from {}: {}", voice_dir, reason);
        continue;
      }
      const QStringList detected = detect_available_emotions(voice_dir);
      if (detected.isEmpty()) {
        log->info("Skipping {}: no embedding.pt in any layout", voice_dir);
        continue;
      }
      const QDir dir(voice_dir);
      // A top-level embedding file counts as the neutral emotion even when the metadata list
      // leaves neutral out.
      const bool has_top_level = QFileInfo(dir.filePath(kEmbeddingFileName)).isFile();
      const bool single_file = detect_embedding_layout(voice_dir) == EmbeddingLayout::SINGLE;
      // For the single-file layout the embedding path is that file; for other layouts it is the
      // voice folder itself.
      const QString embedding_path = single_file ? dir.filePath(kEmbeddingFileName) : voice_dir;

      QString name = folder.fileName();
      QString description, transcription;
      QStringList emotions = detected;
      const QString metadata_path = dir.filePath(kMetadataFileName);
      if (QFileInfo::exists(metadata_path)) {
        const EmbeddingMetadata metadata = parse_embedding_metadata(metadata_path);
        description = metadata.description;
        transcription = metadata.transcription;
        // A metadata name that is blank falls back to the folder name without a warning; a
        // non-blank but unacceptable one falls back with a warning.
        if (is_acceptable_voice_name(metadata.name)) {
          name = metadata.name;
        } else if (!metadata.name.trimmed().isEmpty()) {
          log->warn("Ignoring voice name \"{}\" in {}: not a usable voice name", metadata.name, metadata_path);
        }
        // Keeps only detected emotions that the metadata lists. Example: detected neutral, happy,
        // sad; listed happy; top-level file present gives neutral and happy. If nothing survives,
        // neutral alone is offered.
        if (metadata.emotions_listed) {
          QStringList kept;
          for (const auto &emotion : detected) {
            if (metadata.available_emotions.contains(emotion) || (emotion == QStringLiteral("neutral") && has_top_level)) {
              kept << emotion;
            }
          }
          emotions = kept.isEmpty() ? QStringList{QStringLiteral("neutral")} : kept;
        }
      }
      // Checked after the name is settled, so both the log and the damaged list show the name the
      // user knows.
      if (QString damage = embedding_voice_damage(voice_dir); !damage.isEmpty()) {
        log->warn("Embedding voice {} in {} cannot be used: {}", name, voice_dir, damage);
        listing.damaged.push_back({name, voice_dir, std::move(damage)});
        continue;
      }
      // The preview is passed only when the file exists; otherwise an empty string is given.
      const QString preview = dir.filePath(kPreviewFileName);
      listing.candidates.push_back(
          {folder.fileName(), create_embedding_profile(name, embedding_path, description,
                                                       QFileInfo(preview).isFile() ? preview : QString(), emotions,
                                                       detect_available_tiers(voice_dir), transcription)});
    } catch (const std::exception &e) {
      log->error("Failed to load embedding voice from {}: {}", voice_dir, e.what());
    }
  }
  return listing;
}

// Result of check_folders' pool job; each error string is empty when its folder passed.
struct FolderCheck {
  bool voice_folder_ok = false;
  QString voice_folder_error;
  bool cache_folder_ok = false;
  QString cache_folder_error;
};

// Creates |folder| and proves it writable with a throw-away file.
QString prove_writable(const QString &folder, const QString &probe_name) {
  const QFileInfo info(folder);
  if (info.exists() && !info.isDir()) return QStringLiteral("the path exists but is not a folder");
  if (!QDir().mkpath(folder)) return QStringLiteral("the folder cannot be created (check the parent folder's permissions)");
  QFile probe(QDir(folder).filePath(probe_name));
  // A short write counts as failure: exactly the 4 bytes of "test" must be written.
  if (!probe.open(QIODevice::WriteOnly) || probe.write("test") != 4) {
    return QStringLiteral("the folder is not writable: ") + probe.errorString();
  }
  probe.close();
  // A probe that cannot be removed also counts as failure, so a passing check leaves no file
  // behind.
  if (!probe.remove()) return QStringLiteral("a test file cannot be removed: ") + probe.errorString();
  return {};
}

// cleanPath removes "." and ".." parts and doubled separators from the resolved path.
QString resolve_folder(const QString &path) { return QDir::cleanPath(resolve_app_path(path)); }

}  // namespace

// An empty voice folder defaults to "voice_files" passed through resolve_folder; an empty cache
// file defaults to ".voice_cache.json" in the config folder without resolving. max_workers below 1
// is raised to 1.
VoiceProfileManager::VoiceProfileManager(const QString &voice_directory, const QString &cache_file, double max_duration,
                                         int max_workers, bool auto_scan, QObject *parent)
    : BaseService(QStringLiteral("VoiceProfileManager"), "VoiceProfileManager", parent),
      voice_directory_(resolve_folder(voice_directory.isEmpty() ? QStringLiteral("voice_files") : voice_directory)),
      cache_file_(cache_file.isEmpty() ? QDir(get_config_path()).filePath(QStringLiteral(".voice_cache.json"))
                                       : resolve_folder(cache_file)),
      max_duration_(max_duration),
      max_workers_(std::max(1, max_workers)),
      auto_scan_(auto_scan) {}

VoiceProfileManager::~VoiceProfileManager() = default;

// Created on first use and created again when the current pool reports it has shut down, so work
// after stop() gets a fresh pool.
Executor &VoiceProfileManager::pool() {
  if (!pool_ || pool_->is_shut_down()) pool_ = std::make_unique<Executor>(QString::fromLatin1(kPoolName), max_workers_);
  return *pool_;
}

void VoiceProfileManager::set_voice_directory(const QString &directory) {
  voice_directory_ = resolve_folder(directory);
  logger()->info("Voice directory set to {}", voice_directory_);
}

// Returns copies of the valid profiles, so callers can keep them across later scans.
std::map<QString, VoiceProfile> VoiceProfileManager::get_valid_profiles() const {
  std::map<QString, VoiceProfile> valid;
  for (const auto &[name, profile] : profiles_) {
    if (profile.is_valid) valid.emplace(name, profile);
  }
  return valid;
}

std::optional<QwenModelType> VoiceProfileManager::get_active_profile_model_type() const {
  if (!active_profile_) return std::nullopt;
  return voice_type_info(active_profile_->voice_type).model_type;
}

// Order matters: the cache is loaded before built-in speakers are added, so cached entries of the
// same name stay, and the saved selection is applied only after every source has been read.
QCoro::Task<bool> VoiceProfileManager::start() {
  try {
    _update_status(ServiceStatus::STARTING);
    pool();
    // A voice folder that cannot be written stops start(); a cache folder that cannot be written
    // only logs a warning inside check_folders.
    const bool folders_ok = co_await check_folders();
    if (!folders_ok) {
      _update_status(ServiceStatus::ERROR);
      co_return false;
    }
    co_await load_cache();
    add_bundled_speakers();
    co_await scan_embeddings_folder();
    if (auto_scan_) co_await scan_voice_directory();
    // The saved selection may be a built-in speaker or a saved voice, which
    // exist only once the library is complete.
    if (!saved_active_name_.isEmpty() && !active_profile_) {
      const auto it = profiles_.find(saved_active_name_);
      if (it != profiles_.end() && it->second.is_valid) {
        active_profile_ = it->second;
        logger()->info("Restored active voice from cache: {}", saved_active_name_);
      } else {
        logger()->info("Voice {} selected last time is no longer available", saved_active_name_);
      }
    }
    saved_active_name_.clear();
    _update_status(ServiceStatus::RUNNING);
    logger()->info("Voice profile manager started with {} voices ({} valid)", profiles_.size(),
                   get_valid_profiles().size());
    Q_EMIT profiles_changed();
    co_return true;
  } catch (...) {
    logger()->error("Failed to start voice profile manager: {}", describe_exception(std::current_exception()));
  }
  // Reached only from the catch block; the success path returns true above.
  _update_status(ServiceStatus::ERROR);
  co_return false;
}

QCoro::Task<bool> VoiceProfileManager::check_folders() {
  // Copied into locals so the job, which runs on a worker, does not read the members.
  const QString voice_dir = voice_directory_;
  const QString cache_dir = QFileInfo(cache_file_).absolutePath();
  std::function<FolderCheck()> job = [voice_dir, cache_dir] {
    FolderCheck result;
    result.voice_folder_error = prove_writable(voice_dir, QStringLiteral(".write_test"));
    result.voice_folder_ok = result.voice_folder_error.isEmpty();
    // The cache folder is probed only when the voice folder passed; otherwise cache_folder_ok
    // stays false, but the early return below makes that moot.
    if (result.voice_folder_ok) {
      result.cache_folder_error = prove_writable(cache_dir, QStringLiteral(".cache_write_test"));
      result.cache_folder_ok = result.cache_folder_error.isEmpty();
    }
    return result;
  };
  const FolderCheck check = co_await pool().run(job);
  if (!check.voice_folder_ok) {
    logger()->error("Voice files folder {} is not usable: {}", voice_dir, check.voice_folder_error);
    co_return false;
  }
  if (!check.cache_folder_ok) {
    logger()->warn("Voice cache folder {} is not usable, the voice cache will not be saved: {}", cache_dir,
                   check.cache_folder_error);
  }
  co_return true;
}

QCoro::Task<void> VoiceProfileManager::load_cache() {
  const QString cache_file = cache_file_;
  std::function<VoiceCacheFile()> job = [cache_file] { return read_voice_cache_file(cache_file); };
  VoiceCacheFile file = co_await pool().run(job);
  using Outcome = VoiceCacheFile::Outcome;
  // A RECOVERED cache empties the library and active voice, and no saved selection is taken; any
  // outcome other than LOADED or RECOVERED leaves the state untouched.
  if (file.outcome == Outcome::RECOVERED) {
    profiles_.clear();
    stamps_.clear();
    active_profile_.reset();
    co_return;
  }
  if (file.outcome != Outcome::LOADED) co_return;

  // Every entry is checked against its file again, side by side on the pool.
  auto entries = std::make_shared<const std::vector<nlohmann::ordered_json>>(std::move(file.entries));
  auto rebuilt = std::make_shared<std::vector<VoiceCacheEntry>>(entries->size());
  std::function<void(size_t)> rebuild = [entries, rebuilt, voice_directory = voice_directory_](size_t i) {
    (*rebuilt)[i] = rebuild_voice_cache_entry((*entries)[i], voice_directory);
  };
  co_await run_parallel(entries->size(), rebuild);

  int loaded = 0, invalidated = 0;
  for (auto &entry : *rebuilt) {
    // Skipped entries count as neither loaded nor invalidated.
    if (entry.skipped) continue;
    if (!entry.profile) {
      ++invalidated;
      continue;
    }
    const QString name = entry.profile->name;
    // A stamp is erased when the entry has none, so an older stamp cannot make an incremental scan
    // trust this profile.
    if (entry.stamp) {
      stamps_[name] = *entry.stamp;
    } else {
      stamps_.erase(name);
    }
    // Later entries of the same name replace earlier ones.
    profiles_.insert_or_assign(name, std::move(*entry.profile));
    ++loaded;
  }
  saved_active_name_ = file.active_profile;
  logger()->info("Loaded {} profiles from cache, invalidated {}", loaded, invalidated);
}

// Runs body(i) for every i below count on up to max_workers_ pool jobs. Each job takes the next
// index from a shared atomic counter until it passes count. Example: count 5 and 3 workers start
// three jobs that together take indices 0 to 4.
QCoro::Task<void> VoiceProfileManager::run_parallel(size_t count, std::function<void(size_t)> body) {
  if (count == 0) co_return;
  auto next = std::make_shared<std::atomic<size_t>>(0);
  std::function<void()> job = [next, count, body] {
    // The counter may run past count as each job makes its last claim; those indices are never
    // passed to body.
    for (size_t i = (*next)++; i < count; i = (*next)++) body(i);
  };
  std::vector<QCoro::Task<void>> workers;
  const size_t worker_count = std::min<size_t>(static_cast<size_t>(max_workers_), count);
  for (size_t i = 0; i < worker_count; ++i) workers.push_back(run_on(pool(), job));
  // The tasks already run side by side; awaiting them in order only waits until all have finished.
  for (auto &worker : workers) co_await worker;
}

// Returns how many were added; a name already in the library (from the cache or a recording) keeps
// its existing profile.
int VoiceProfileManager::add_bundled_speakers() {
  int added = 0;
  for (const auto &speaker : bundled_speakers()) {
    if (profiles_.count(speaker.name)) continue;
    profiles_.insert_or_assign(speaker.name, create_bundled_profile(speaker.name));
    ++added;
  }
  return added;
}

QCoro::Task<int> VoiceProfileManager::scan_embeddings_folder() {
  // Always the embeddings folder of voice_directory_, even when a scan was given a different
  // folder.
  const QString embeddings_dir = QDir(voice_directory_).filePath(kEmbeddingsFolderName);
  std::vector<QString> known_checkpoints;
  for (const auto &[name, profile] : profiles_) {
    if (profile.is_embedding() && !profile.checkpoint_path.isEmpty()) known_checkpoints.push_back(profile.checkpoint_path);
  }
  auto log = logger();
  std::function<EmbeddingListing()> job = [embeddings_dir, known_checkpoints, log] {
    return read_embedding_folders(embeddings_dir, known_checkpoints, log);
  };
  EmbeddingListing listing = co_await pool().run(job);

  // Saved voices whose folder is gone are no longer offered.
  for (const auto &gone : listing.vanished) {
    for (auto it = profiles_.begin(); it != profiles_.end();) {
      if (it->second.is_embedding() && it->second.checkpoint_path == gone) {
        logger()->info("Embedding voice {} removed: {} no longer exists", it->first, gone);
        it = profiles_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A voice damaged since it was read is no longer offered.
  for (const auto &damaged : listing.damaged) {
    for (auto it = profiles_.begin(); it != profiles_.end();) {
      // The '/' suffix keeps folder "voices/a" from matching a checkpoint under "voices/ab"; a
      // checkpoint equal to the folder, or any path inside it, is removed.
      const bool inside = it->second.is_embedding() && (it->second.checkpoint_path == damaged.folder ||
                                                        it->second.checkpoint_path.startsWith(damaged.folder + QLatin1Char('/')));
      it = inside ? profiles_.erase(it) : std::next(it);
    }
  }
  // Replaced on every scan, so it lists only what the latest scan found damaged.
  damaged_voices_ = std::move(listing.damaged);

  int loaded = 0;
  for (auto &candidate : listing.candidates) {
    bool keep_existing = false;
    // Both names are tried because metadata may rename a voice: an embedding voice stored under
    // either name is replaced by the fresh one, while a non-embedding voice under either name
    // drops the candidate.
    for (const auto &key : {candidate.folder_name, candidate.profile.name}) {
      auto it = profiles_.find(key);
      if (it == profiles_.end()) continue;
      if (!it->second.is_embedding()) {
        // A recording or built-in speaker of that name takes precedence.
        keep_existing = true;
        break;
      }
      // Re-read from disk so that emotions, tiers and texts saved since are current.
      if (!it->second.checkpoint_path.isEmpty() && it->second.checkpoint_path != candidate.profile.checkpoint_path) {
        logger()->info("Embedding voice {} path changed from {} to {}", key, it->second.checkpoint_path,
                       candidate.profile.checkpoint_path);
      }
      profiles_.erase(it);
    }
    if (keep_existing) continue;
    const QString name = candidate.profile.name;
    // Stored under the profile name, which may differ from the folder name.
    profiles_.insert_or_assign(name, std::move(candidate.profile));
    ++loaded;
  }
  if (loaded > 0) logger()->info("Loaded {} embedding voices from {}", loaded, embeddings_dir);
  co_return loaded;
}

// Same keys as a successful scan's core counts, with zeros and an empty list, so callers can read
// either result the same way.
QVariantMap VoiceProfileManager::failure_result(const QString &error, int total_scanned) const {
  return QVariantMap{{QStringLiteral("success"), false},
                     {QStringLiteral("error"), error},
                     {QStringLiteral("total_scanned"), total_scanned},
                     {QStringLiteral("valid_profiles"), 0},
                     {QStringLiteral("invalid_profiles"), 0},
                     {QStringLiteral("profiles"), QVariantList()}};
}

// Always a full, non-incremental scan.
QCoro::Task<QVariantMap> VoiceProfileManager::force_rescan(QString directory) {
  QVariantMap result = co_await scan_voice_directory(std::move(directory), false);
  co_return result;
}

QCoro::Task<QVariantMap> VoiceProfileManager::scan_voice_directory(QString directory, bool incremental) {
  int total_scanned = 0;
  try {
    // Held for the whole scan, across every await, including the embedding scan and the cache
    // save, so two scans never interleave changes to the maps.
    auto scan_guard = co_await scan_lock_.lock();
    // A given folder is scanned only for this call; voice_directory_ is left unchanged.
    const QString scan_dir = directory.isEmpty() ? voice_directory_ : resolve_folder(directory);
    QElapsedTimer timer;
    timer.start();

    std::vector<QString> known_recordings;
    for (const auto &[name, profile] : profiles_) {
      // Built-in and embedding voices have virtual paths and are left out of the vanished check.
      if (!is_virtual_voice_path(profile.file_path)) known_recordings.push_back(profile.file_path);
    }
    auto log = logger();
    std::function<FolderListing()> list_job = [scan_dir, known_recordings, log] {
      return list_recordings(scan_dir, known_recordings, log);
    };
    const FolderListing listing = co_await pool().run(list_job);
    if (!listing.exists) {
      logger()->warn("Voice directory not found: {}", scan_dir);
      co_return failure_result(QStringLiteral("Directory not found: %1").arg(scan_dir), 0);
    }
    total_scanned = static_cast<int>(listing.files.size());

    // A full scan rebuilds the library: recordings are processed again, built-in speakers are
    // re-added and embedding voices re-read below, and all stamps are dropped.
    if (!incremental) {
      // Optimized voices live outside the voice folder and are known only to
      // the library, so a full rescan keeps those whose checkpoint is still there.
      std::map<QString, VoiceProfile> kept;
      for (const auto &[name, profile] : profiles_) {
        if (profile.is_optimized() && QFileInfo(profile.checkpoint_path).isDir()) kept.emplace(name, profile);
      }
      profiles_ = std::move(kept);
      stamps_.clear();
    } else {
      // An incremental scan drops only profiles whose recording disappeared, together with their
      // stamps.
      for (const auto &gone : listing.vanished) {
        for (auto it = profiles_.begin(); it != profiles_.end();) {
          if (it->second.file_path == gone) {
            logger()->info("Voice {} removed: {} no longer exists", it->first, gone);
            stamps_.erase(it->first);
            it = profiles_.erase(it);
          } else {
            ++it;
          }
        }
      }
    }

    int valid_count = 0, invalid_count = 0, cached_count = 0;
    QVariantList listed;
    const auto list_profile = [&listed](const VoiceProfile &profile) {
      listed << QVariantMap{{QStringLiteral("name"), profile.name},
                            {QStringLiteral("file_path"), profile.file_path},
                            {QStringLiteral("duration"), profile.duration ? QVariant(*profile.duration) : QVariant()},
                            {QStringLiteral("is_valid"), profile.is_valid}};
    };

    std::vector<RecordingFile> to_process;
    for (const auto &file : listing.files) {
      if (incremental) {
        // completeBaseName keeps inner dots: "a.b.wav" gives the name "a.b". A stamp matches only
        // on the same path, mtime and size, so a moved or edited file is processed again.
        const QString name = QFileInfo(file.path).completeBaseName();
        const auto profile = profiles_.find(name);
        const auto stamp = stamps_.find(name);
        if (profile != profiles_.end() && stamp != stamps_.end() &&
            stamp->second.matches(file.path, file.mtime_s, file.size_bytes)) {
          ++cached_count;
          // Cached invalid recordings are counted but not added to the rejected list.
          if (profile->second.is_valid) {
            ++valid_count;
            list_profile(profile->second);
          } else {
            ++invalid_count;
          }
          continue;
        }
      }
      to_process.push_back(file);
    }

    // Validate the recordings side by side: each worker takes the next file.
    auto results = std::make_shared<std::vector<ProcessedFile>>(to_process.size());
    auto files = std::make_shared<const std::vector<RecordingFile>>(std::move(to_process));
    const double max_duration = max_duration_;
    std::function<void(size_t)> process = [files, results, max_duration, log](size_t i) {
      (*results)[i] = process_recording((*files)[i], max_duration, log);
    };
    co_await run_parallel(files->size(), process);

    QVariantList rejected;
    std::map<QString, QString> seen_in_this_scan;  // name -> recording
    // Results follow the walk order, so "later" below means later in name order of the walk.
    for (auto &result : *results) {
      if (!result.profile || !result.profile->is_valid) {
        ++invalid_count;
        rejected << QVariantMap{{QStringLiteral("file_path"), result.stamp.file_path},
                                {QStringLiteral("reason"), result.rejection}};
        continue;
      }
      const QString name = result.profile->name;
      // Two recordings of one name (in different sub-folders): the later one
      // is the voice, and the user is told which file it hides.
      if (const auto clash = seen_in_this_scan.find(name); clash != seen_in_this_scan.end()) {
        logger()->warn("Two recordings are named {}: {} is used, {} is hidden; rename one to offer both", name,
                       result.stamp.file_path, clash->second);
        rejected << QVariantMap{{QStringLiteral("file_path"), clash->second},
                                {QStringLiteral("reason"),
                                 QStringLiteral("hidden by %1, which has the same name").arg(result.stamp.file_path)}};
      }
      seen_in_this_scan[name] = result.stamp.file_path;
      list_profile(*result.profile);
      stamps_[name] = result.stamp;
      profiles_.insert_or_assign(name, std::move(*result.profile));
      ++valid_count;
    }

    // Only a full scan re-adds built-in speakers, and those added count as valid.
    if (!incremental) valid_count += add_bundled_speakers();
    // Embedding voices are read after recordings, so a recording of the same name takes precedence
    // over an embedding voice.
    const int embedding_voices = co_await scan_embeddings_folder();
    valid_count += embedding_voices;

    statistics_.files_found = total_scanned;
    statistics_.valid_profiles = valid_count;
    statistics_.last_scan_time = now_epoch_seconds();
    const double seconds = timer.nsecsElapsed() / 1e9;
    logger()->info("Scanned {}: {} files, {} processed, {} cached, {} valid, {} invalid in {:.2f}s", scan_dir,
                   total_scanned, files->size(), cached_count, valid_count, invalid_count, seconds);

    // The cache is saved while the scan lock is still held and before listeners are told of the
    // change.
    co_await save_cache();
    Q_EMIT profiles_changed();
    co_return QVariantMap{{QStringLiteral("success"), true},
                          {QStringLiteral("total_scanned"), total_scanned},
                          {QStringLiteral("files_processed"), static_cast<int>(files->size())},
                          {QStringLiteral("cached_files"), cached_count},
                          {QStringLiteral("valid_profiles"), valid_count},
                          {QStringLiteral("invalid_profiles"), invalid_count},
                          {QStringLiteral("profiles"), listed},
                          {QStringLiteral("rejected_files"), rejected},
                          {QStringLiteral("scan_duration"), seconds},
                          {QStringLiteral("scan_directory"), scan_dir},
                          {QStringLiteral("incremental"), incremental}};
  } catch (...) {
    // total_scanned keeps the file count if the failure came after listing, otherwise 0.
    const QString error = describe_exception(std::current_exception());
    logger()->error("Voice directory scan failed: {}", error);
    co_return failure_result(error, total_scanned);
  }
}

bool VoiceProfileManager::set_active_profile(const QString &profile_name) {
  // Clearing the selection emits the change but starts no cache save.
  if (profile_name.isEmpty()) {
    active_profile_.reset();
    Q_EMIT active_profile_changed(QString());
    return true;
  }
  const auto it = profiles_.find(profile_name);
  if (it == profiles_.end()) {
    logger()->error("Profile not found: {}", profile_name);
    return false;
  }
  if (!it->second.is_valid) {
    logger()->error("Cannot activate invalid profile: {}", profile_name);
    return false;
  }
  // The active voice is a copy; later changes to profiles_ do not reach it until it is set again.
  active_profile_ = it->second;
  // An earlier background save that has not yet reached its cancelled check in write_cache then
  // writes nothing; one that has passed it still finishes.
  if (pending_save_ && !pending_save_->done) pending_save_->cancelled = true;
  // The background save needs the Qt event loop to run its coroutine, so without an application
  // object it is skipped.
  if (QCoreApplication::instance()) {
    start_background_save();
  } else {
    logger()->debug("No event loop running, active voice not saved to the cache yet");
  }
  Q_EMIT active_profile_changed(profile_name);
  return true;
}

bool VoiceProfileManager::has_pending_cache_save() const { return pending_save_ && !pending_save_->done; }

// The new PendingSave replaces the previous one as the save stop() waits for; the task's result is
// ignored, with this as the connection context.
void VoiceProfileManager::start_background_save() {
  auto pending = std::make_shared<PendingSave>();
  pending_save_ = pending;
  QCoro::connect(write_cache(pending), this, [](bool) {});
}

QCoro::Task<bool> VoiceProfileManager::save_cache() {
  const bool saved = co_await write_cache(nullptr);
  co_return saved;
}

// Writes profiles_, stamps_ and the active name to cache_file_ on the pool. pending is null for
// save_cache(); for a background save it carries the cancel flag and is marked done when the call
// ends.
QCoro::Task<bool> VoiceProfileManager::write_cache(std::shared_ptr<PendingSave> pending) {
  // The snapshot is taken now, on the GUI thread, before anything is awaited.
  VoiceCacheSnapshot snapshot;
  for (const auto &[name, profile] : profiles_) {
    try {
      snapshot.entries.push_back(voice_cache_entry(profile));
      const auto stamp = stamps_.find(name);
      // A stamp is saved only when it refers to the profile's current file; otherwise the entry is
      // saved without one.
      snapshot.stamps.push_back(stamp != stamps_.end() && stamp->second.file_path == profile.file_path
                                    ? std::optional<ScanStamp>(stamp->second)
                                    : std::nullopt);
    } catch (const std::exception &e) {
      // A profile that cannot be turned into a cache entry is left out; the others are still
      // saved.
      logger()->error("Cannot add voice {} to the cache: {}", name, e.what());
    }
  }
  if (active_profile_) snapshot.active_profile = active_profile_->name;
  snapshot.last_updated = statistics_.last_scan_time;
  const QString cache_file = cache_file_;

  bool saved = false;
  try {
    // One writer at a time, in the order the snapshots were taken: the
    // newest snapshot is always the last one written.
    auto write_guard = co_await cache_write_lock_.lock();
    // Checked only after the lock is taken, so a save cancelled while it waited for an earlier
    // writer writes nothing.
    if (pending && pending->cancelled) {
      pending->done = true;
      co_return false;
    }
    std::function<void()> job = [cache_file, snapshot] { write_voice_cache(cache_file, snapshot); };
    co_await pool().run(job);
    saved = true;
  } catch (...) {
    logger()->error("Failed to save voice profile cache {}: {}", cache_file,
                    describe_exception_with_trace(std::current_exception()));
  }
  // Marked done after failure too, so stop() never waits on a save that has already ended.
  if (pending) pending->done = true;
  co_return saved;
}

// Waits for a running background save, then writes the cache once more, so the latest state is
// saved even if that save was cancelled. The pool is shut down only after this last save because
// the save itself runs on it.
QCoro::Task<bool> VoiceProfileManager::stop() {
  try {
    _update_status(ServiceStatus::STOPPING);
    if (pending_save_ && !pending_save_->done) {
      QElapsedTimer waited;
      waited.start();
      while (!pending_save_->done && waited.elapsed() < kPendingSaveWaitSeconds * 1000) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      }
      if (!pending_save_->done) {
        logger()->warn("Background voice cache save did not finish in {:.1f}s, cancelling it", kPendingSaveWaitSeconds);
        pending_save_->cancelled = true;
      }
    }
    co_await save_cache();
    if (pool_) pool_->shutdown();
    _update_status(ServiceStatus::STOPPED);
    co_return true;
  } catch (...) {
    logger()->error("Failed to stop voice profile manager: {}", describe_exception(std::current_exception()));
  }
  _update_status(ServiceStatus::ERROR);
  co_return false;
}

QCoro::Task<HealthResult> VoiceProfileManager::health_check() {
  try {
    if (!is_running()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("SERVICE_NOT_RUNNING"),
                                                QStringLiteral("VoiceProfileManager service is not running"),
                                                QStringLiteral("Service status: ") + ondrel::to_string(status()),
                                                QStringLiteral("Start the VoiceProfileManager service"))};
    }
    // A missing voice folder is only a warning; a path that exists but is not a folder is an
    // error.
    const QFileInfo folder(voice_directory_);
    if (!folder.exists()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("VOICE_DIRECTORY_MISSING"),
                                                QStringLiteral("Voice directory not found: %1").arg(voice_directory_),
                                                {}, QStringLiteral("Create the voice directory or scan a different location"))};
    }
    if (!folder.isDir()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("VOICE_DIRECTORY_INVALID"),
                                                QStringLiteral("Voice directory path is not a folder: %1").arg(voice_directory_),
                                                {}, QStringLiteral("Check the voice directory path configuration"))};
    }
    const QFileInfo cache(cache_file_);
    // A missing cache file is healthy; only a cache path that exists as something other than a
    // file is reported.
    if (cache.exists() && !cache.isFile()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("CACHE_FILE_INVALID"),
                                                QStringLiteral("Voice cache path is not a file: %1").arg(cache_file_), {},
                                                QStringLiteral("Remove the invalid cache path"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Failed to check VoiceProfileManager service health"),
                                              QString::fromUtf8(e.what()))};
  }
}

}  // namespace ondrel
