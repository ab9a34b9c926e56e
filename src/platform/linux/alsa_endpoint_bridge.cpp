/*
 * Publishes each sound-server endpoint to the audio library as a named ALSA PCM. It writes those
 * definitions into a per-process file under a private runtime folder and appends that file to this
 * process's ALSA_CONFIG_PATH. expose_endpoints() rebuilds the definition list, optionally keeping
 * earlier names, writes it atomically, installs the search path once, and drops ALSA's cached
 * configuration so the next initialisation rereads it. claim_output_stream() maps a published name
 * back to the server's sink name for a stream guard made on first use, and stream_info_opening()
 * hands out per-name stream information that stays in a map for the bridge's lifetime. One mutex
 * guards these shared maps and the definition list.
 */
#include "platform/linux/alsa_endpoint_bridge.h"

#include <dlfcn.h>
#include <signal.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <pa_linux_alsa.h>

#include "platform/linux/pulse_endpoint_lister.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// libasound and libjack are loaded with the audio library; their functions are
// looked up at run time so the program does not link them itself.
template <typename Fn>
Fn find_symbol(const char *name) {
  // RTLD_DEFAULT searches every library already loaded into the process, so this yields null when
  // libasound or libjack is absent, and each caller checks for that before calling.
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// No-op handlers for quiet_audio_library_logging(); the ALSA one has the variadic signature that
// snd_lib_error_set_handler expects.
void silent_alsa_error(const char *, int, const char *, int, const char *, ...) {}
void silent_jack_message(const char *) {}

// Creates the folder if missing and restricts it to the owner (read, write, search), whichever
// base is chosen.
QString runtime_folder() {
  // The folder must not contain ':' or blanks: ALSA splits its search path on them.
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  QString base;
  // Example: XDG_RUNTIME_DIR="/run/user/1000" gives "/run/user/1000/ondrel"; an unset value, or
  // one holding ':' or a blank, falls back to "/tmp/ondrel-runtime-1000" for user id 1000.
  if (!xdg.isEmpty() && !xdg.contains(':') && !xdg.contains(' ') && QDir(QString::fromLocal8Bit(xdg)).exists()) {
    base = QString::fromLocal8Bit(xdg) + QStringLiteral("/ondrel");
  } else {
    base = QStringLiteral("/tmp/ondrel-runtime-%1").arg(getuid());
  }
  QDir().mkpath(base);
  QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return base;
}

// Drops quotes, backslashes and control characters instead of escaping them, so the quoted string
// cannot end early inside the configuration: a"b becomes "ab".
QString quoted(const QString &text) {
  QString clean;
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20) continue;
    clean += c;
  }
  return QLatin1Char('"') + clean + QLatin1Char('"');
}

}  // namespace

AlsaEndpointBridge::AlsaEndpointBridge()
    : definitions_path_(runtime_folder() + QStringLiteral("/alsa-endpoints-%1.conf").arg(getpid())) {
  // Files left by processes that ended without cleaning up.
  QDir folder(QFileInfo(definitions_path_).absolutePath());
  // Each process writes its own file named by its pid, so several running copies never share
  // definitions.
  for (const QString &name : folder.entryList({QStringLiteral("alsa-endpoints-*.conf")}, QDir::Files)) {
    bool ok = false;
    // From "alsa-endpoints-4321.conf", section 2 on '-' gives "4321.conf" and the part before '.'
    // gives 4321.
    const pid_t pid = name.section(QLatin1Char('-'), 2).section(QLatin1Char('.'), 0, 0).toInt(&ok);
    // Only ESRCH (no such process) removes a file; EPERM means the process lives under another
    // user, so its file stays.
    if (ok && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) folder.remove(name);
  }
}

// Only the file goes; ALSA_CONFIG_PATH keeps naming it for the rest of the process.
AlsaEndpointBridge::~AlsaEndpointBridge() { QFile::remove(definitions_path_); }

struct AlsaEndpointBridge::NamedStreamInfo {
  QByteArray name;
  PaAlsaStreamInfo info{};
};

// Made once per device name and never removed, so repeated calls return the same pointer and it
// stays valid while the bridge lives.
void *AlsaEndpointBridge::stream_info_opening(const QString &device_name) {
  std::lock_guard lock(mutex_);
  auto &slot = named_stream_infos_[device_name];
  if (!slot) {
    slot = std::make_unique<NamedStreamInfo>();
    slot->name = device_name.toUtf8();
    PaAlsa_InitializeStreamInfo(&slot->info);
    // deviceString points into slot->name's bytes, which is why the name is kept beside the info
    // and must not change afterwards.
    slot->info.deviceString = slot->name.constData();
  }
  return &slot->info;
}

// Example: "Speakers: Front \"HD\"" becomes "Speakers Front HD"; a description made only of
// dropped characters and blanks becomes empty.
QString AlsaEndpointBridge::alsa_device_name(const QString &description) {
  QString name;
  for (const QChar c : description) {
    if (c == QLatin1Char(':') || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\') ||
        c.unicode() < 0x20) {
      continue;
    }
    name += c;
  }
  return name.trimmed();
}

std::optional<std::vector<SoundServerEndpoint>> AlsaEndpointBridge::list_endpoints() {
  return list_pulse_endpoints();
}

std::vector<SoundServerEndpoint> AlsaEndpointBridge::expose_endpoints(bool keep_earlier) {
  std::lock_guard lock(mutex_);
  auto logger = get_logger("AlsaEndpointBridge");
  std::vector<SoundServerEndpoint> exposed;
  // Empty when there is no server: no new definitions are added, but kept ones are still written.
  const auto endpoints = list_pulse_endpoints();

  // Names the stock ALSA configuration already uses must stay theirs.
  std::set<QString> used{QStringLiteral("default"), QStringLiteral("pulse"), QStringLiteral("sysdefault"),
                         QStringLiteral("null"), QStringLiteral("dmix"), QStringLiteral("dsnoop")};
  // With keep_earlier, earlier definitions stay in their places and define() replaces the text of
  // any name defined again.
  if (!keep_earlier) definitions_.clear();
  auto define = [this](const QString &name, const QString &definition) {
    for (auto &[known, text] : definitions_) {
      if (known != name) continue;
      text = definition;
      return;
    }
    definitions_.emplace_back(name, definition);
  };
  auto defined = [this](const QString &name) {
    return std::any_of(definitions_.begin(), definitions_.end(), [&](const auto &entry) { return entry.first == name; });
  };
  std::map<QString, QString> server_names;
  if (endpoints) {
    // Outputs first, each group in name order, so the list reads the way users look for a device.
    auto ordered = *endpoints;
    // Outputs sort before inputs; inside each group, descriptions follow the user's locale.
    std::stable_sort(ordered.begin(), ordered.end(), [](const SoundServerEndpoint &a, const SoundServerEndpoint &b) {
      if (a.is_output != b.is_output) return a.is_output;
      return QString::localeAwareCompare(a.description, b.description) < 0;
    });
    for (const auto &endpoint : ordered) {
      QString base = alsa_device_name(endpoint.description);
      // Falls back to the server name when the description cleans to nothing; an endpoint whose
      // two names both clean to nothing is skipped.
      if (base.isEmpty()) base = alsa_device_name(endpoint.server_name);
      if (base.isEmpty()) continue;
      QString name = base;
      // Compared in lower case. Two sinks described "USB Audio" become "USB Audio" and "USB Audio
      // (2)", and "Default" collides with the reserved "default" and becomes "Default (2)".
      for (int n = 2; used.count(name.toLower()) > 0; ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n);
      used.insert(name.toLower());
      // asym with one direction only: a sink can only be played to, a source only recorded from.
      define(name, QStringLiteral("pcm.%1 {\n  type asym\n  %2.pcm {\n    type pulse\n    device %3\n  }\n}\n")
                               .arg(quoted(name), endpoint.is_output ? QStringLiteral("playback") : QStringLiteral("capture"),
                                    quoted(endpoint.server_name)));
      // Only outputs get a server name, since claim_output_stream() looks up sinks.
      if (endpoint.is_output) server_names[name] = endpoint.server_name;
      SoundServerEndpoint published = endpoint;
      published.description = name;
      exposed.push_back(published);
    }
  }
  // Names kept from earlier scans keep their server names too (a stream's claim asks for them).
  for (const auto &[name, server_name] : server_names_) {
    // Carries a sink name over from the previous scan only while its definition is kept and this
    // scan did not map the name anew, so a stream on a vanished endpoint can still be claimed.
    if (keep_earlier && defined(name) && server_names.count(name) == 0) server_names[name] = server_name;
  }
  server_names_ = std::move(server_names);
  QString text = QStringLiteral("# Sound-server endpoints for this Ondrel process; rewritten at each device scan.\n");
  for (const auto &[name, definition] : definitions_) text += definition;
  QSaveFile file(definitions_path_);
  // QSaveFile writes a temporary file and renames it on commit, so ALSA never reads a half-written
  // file. On failure the search path and ALSA's cache are left as they were.
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
    logger->warn("Could not write sound endpoint definitions to {}: {}", definitions_path_, file.errorString());
    return {};
  }
  install_search_path();
  // Drop ALSA's parsed configuration so the next initialisation reads the new file.
  if (auto free_global = find_symbol<int (*)()>("snd_config_update_free_global")) free_global();
  logger->debug("Exposed {} sound-server endpoints to the audio library", exposed.size());
  return exposed;
}

// Runs once per bridge; a path already present in the variable is not added again.
void AlsaEndpointBridge::install_search_path() {
  if (search_path_installed_) return;
  QByteArray current = qgetenv("ALSA_CONFIG_PATH");
  if (current.split(':').contains(definitions_path_.toLocal8Bit())) {
    search_path_installed_ = true;
    return;
  }
  // ALSA_CONFIG_PATH takes the place of ALSA's own default file, so when it is unset the stock
  // alsa.conf is named explicitly.
  if (current.isEmpty()) {
    const char *top = "/usr/share/alsa";
    // Uses libasound's installed configuration folder when the library is loaded, else
    // /usr/share/alsa.
    if (auto topdir = find_symbol<const char *(*)()>("snd_config_topdir")) top = topdir();
    current = QByteArray(top) + "/alsa.conf";
  }
  // The stock configuration (which still reads the user's own files) comes first; ours is added after it.
  const QByteArray value = current + ':' + definitions_path_.toLocal8Bit();
  // Example value: "/usr/share/alsa/alsa.conf:/run/user/1000/ondrel/alsa-endpoints-4321.conf";
  // only this process's environment changes.
  setenv("ALSA_CONFIG_PATH", value.constData(), 1);
  search_path_installed_ = true;
}

std::unique_ptr<OutputStreamClaim> AlsaEndpointBridge::claim_output_stream(const QString &device_name,
                                                                         const OutputStreamLabel &label) {
  QString sink_name;
  {
    std::lock_guard lock(mutex_);
    // A name not published as an output leaves sink_name empty, and it is passed on as such.
    if (const auto found = server_names_.find(device_name); found != server_names_.end()) sink_name = found->second;
    if (!stream_guard_) stream_guard_ = std::make_unique<PulseStreamGuard>();
  }
  // Called outside the lock; the guard, once made, is never replaced.
  return stream_guard_->claim(device_name, sink_name, label);
}

// Installs no-op handlers for whichever libasound and JACK hooks are loaded; the variable set
// below does not override a value already present.
void AlsaEndpointBridge::quiet_audio_library_logging() {
  using AlsaErrorHandler = void (*)(const char *, int, const char *, int, const char *, ...);
  if (auto set_handler = find_symbol<int (*)(AlsaErrorHandler)>("snd_lib_error_set_handler")) {
    set_handler(&silent_alsa_error);
  }
  if (auto set_error = find_symbol<void (*)(void (*)(const char *))>("jack_set_error_function")) {
    set_error(&silent_jack_message);
  }
  if (auto set_info = find_symbol<void (*)(void (*)(const char *))>("jack_set_info_function")) {
    set_info(&silent_jack_message);
  }
  // Probing must never start a JACK server.
  setenv("JACK_NO_START_SERVER", "1", 0);
}

std::unique_ptr<AudioEndpointBridge> create_audio_endpoint_bridge() { return std::make_unique<AlsaEndpointBridge>(); }

}  // namespace ondrel
