#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace ondrel::test {

// A module of the rig's sound server loaded for one test (a null sink, a
// remapped source) and unloaded when the object goes, unless unloaded before.
class RigModule {
 public:
  // A null sink |sink_name| shown as |description|.
  static RigModule null_sink(const QString &sink_name, const QString &description);
  // A source |source_name| shown as |description|, remapped from |master| (a source name).
  static RigModule remapped_source(const QString &source_name, const QString &master, const QString &description);

  // The rig's own null sink |sink_name| (loaded by start_rig.sh), taken over so
  // that a test can unload and reload it; it is loaded again when the object
  // goes. Empty when the server has no such module.
  static std::optional<RigModule> existing_null_sink(const QString &sink_name, const QString &description);

  RigModule() = default;
  RigModule(RigModule &&other) noexcept;
  RigModule &operator=(RigModule &&other) noexcept;
  ~RigModule();

  bool loaded() const { return module_index_.has_value(); }
  bool unload();
  // Loads the same module again after unload().
  bool reload();

 private:
  QString module_;
  QStringList arguments_;
  std::optional<QString> module_index_;
  bool adopted_ = false;  // the rig's own: loaded again rather than removed at the end
};

}  // namespace ondrel::test
