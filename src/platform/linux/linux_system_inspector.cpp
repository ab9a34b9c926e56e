// Linux has no registry; processes come from /proc, kernel modules from
// /proc/modules, endpoints from the Pulse sound server.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/linux/pulse_endpoint_lister.h"
#include "platform/system_inspector.h"

namespace ondrel {

namespace {

class LinuxSystemInspector : public SystemInspector {
 public:
  bool has_registry() const override { return false; }
  // Returns no map for any key, in line with has_registry() being false.
  std::optional<std::map<QString, QString>> read_machine_registry_key(const QString &) override {
    return std::nullopt;
  }
  bool folder_exists(const QString &path) override { return QFileInfo(path).isDir(); }
  bool file_exists(const QString &path) override { return QFileInfo(path).isFile(); }

  // Collects the short command name of each process from /proc/<pid>/comm, skipping entries that
  // do not parse as an int (such as "self"). A process that exits between the listing and the open
  // is left out. The kernel cuts comm names to 15 characters, so long names come back shortened.
  // nullopt only when /proc itself is missing.
  std::optional<QStringList> running_process_names() override {
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) return std::nullopt;
    QStringList names;
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool numeric = false;
      entry.toInt(&numeric);
      if (!numeric) continue;
      QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
      if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
  }

  // Each /proc/modules line starts with the module name and a space, so section 0 gives it:
  // "snd_aloop 16384 0 - Live" yields "snd_aloop". The match is exact and case-sensitive, and an
  // unreadable file counts as not loaded.
  bool kernel_module_loaded(const QString &name) override {
    QFile modules(QStringLiteral("/proc/modules"));
    if (!modules.open(QIODevice::ReadOnly)) return false;
    while (!modules.atEnd()) {
      if (QString::fromUtf8(modules.readLine()).section(QLatin1Char(' '), 0, 0) == name) return true;
    }
    return false;
  }

  // Delegates to a one-off listing with the lister's default timeout.
  std::optional<std::vector<SoundServerEndpoint>> sound_server_endpoints() override { return list_pulse_endpoints(); }
};

}  // namespace

std::unique_ptr<SystemInspector> create_system_inspector() { return std::make_unique<LinuxSystemInspector>(); }

}  // namespace ondrel
