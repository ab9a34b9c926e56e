#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/audio_endpoint_bridge.h"

namespace ondrel {

// A registry key that exists but cannot be read (access denied and the like).
class RegistryReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Read-only questions about the machine, asked when looking for installed
// virtual audio products. Every answer is read-only: nothing is changed.
class SystemInspector {
 public:
  virtual ~SystemInspector() = default;

  // Whether this platform keeps installed products in a registry.
  virtual bool has_registry() const = 0;
  // The values of a key under HKEY_LOCAL_MACHINE; nothing when the key does
  // not exist. Throws RegistryReadError for any other failure.
  virtual std::optional<std::map<QString, QString>> read_machine_registry_key(const QString &key) = 0;
  virtual bool folder_exists(const QString &path) = 0;
  virtual bool file_exists(const QString &path) = 0;
  // Names of the running processes' executables; nothing when they cannot be read.
  virtual std::optional<QStringList> running_process_names() = 0;
  // Whether a kernel module is loaded (Linux; "snd_aloop" for the ALSA loopback card).
  virtual bool kernel_module_loaded(const QString &name) = 0;
  // The sound server's endpoints; nothing when there is no server.
  virtual std::optional<std::vector<SoundServerEndpoint>> sound_server_endpoints() = 0;
};

// The inspector for the platform this program was built for.
std::unique_ptr<SystemInspector> create_system_inspector();

}  // namespace ondrel
