/*
 * Loads and unloads modules of the rig's sound server through pactl, and keeps the index that
 * pactl returns as the sign that a module is loaded. An object is either built fresh, which loads
 * its module at once, or adopted from the server's module list, in which case the destructor
 * reloads the module instead of removing it. Moves hand the index over, so only one object unloads
 * a given module.
 */
#include "support/rig_modules.h"

#include "support/rig_recorder.h"

namespace ondrel::test {

RigModule RigModule::null_sink(const QString &sink_name, const QString &description) {
  RigModule module;
  module.module_ = QStringLiteral("module-null-sink");
  module.arguments_ = {QStringLiteral("sink_name=") + sink_name, QStringLiteral("rate=48000"),
                       QStringLiteral("channels=2"),
                       QStringLiteral("sink_properties=\"device.description='%1'\"").arg(description)};
  // When load-module fails, the index stays empty and the object is returned anyway; loaded()
  // reports the failure.
  module.reload();
  return module;
}

RigModule RigModule::remapped_source(const QString &source_name, const QString &master, const QString &description) {
  RigModule module;
  module.module_ = QStringLiteral("module-remap-source");
  module.arguments_ = {QStringLiteral("source_name=") + source_name, QStringLiteral("master=") + master,
                       QStringLiteral("source_properties=\"device.description='%1'\"").arg(description)};
  module.reload();
  return module;
}

std::optional<RigModule> RigModule::existing_null_sink(const QString &sink_name, const QString &description) {
  const auto modules = run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
  if (!modules) return std::nullopt;
  for (const QString &line : modules->split(QLatin1Char('\n'))) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    // Short module lines are tab-separated: the index, the module name, then the space-separated
    // arguments, one of which must be exactly sink_name=|sink_name|.
    if (fields.size() < 3 || fields[1] != QLatin1String("module-null-sink")) continue;
    if (!fields[2].split(QLatin1Char(' ')).contains(QStringLiteral("sink_name=") + sink_name)) continue;
    RigModule module;
    module.module_ = QStringLiteral("module-null-sink");
    // The arguments are rebuilt here rather than read from the server, so a reload after unload()
    // loads the sink with these settings.
    module.arguments_ = {QStringLiteral("sink_name=") + sink_name, QStringLiteral("rate=48000"),
                         QStringLiteral("channels=2"),
                         QStringLiteral("sink_properties=\"device.description='%1'\"").arg(description)};
    module.module_index_ = fields[0].trimmed();
    module.adopted_ = true;
    return module;
  }
  return std::nullopt;
}

RigModule::RigModule(RigModule &&other) noexcept
    : module_(std::move(other.module_)),
      arguments_(std::move(other.arguments_)),
      module_index_(std::exchange(other.module_index_, std::nullopt)),
      adopted_(std::exchange(other.adopted_, false)) {}

RigModule &RigModule::operator=(RigModule &&other) noexcept {
  if (this != &other) {
    // The module this object held is unloaded before it takes over the other's, whether or not it
    // was adopted.
    unload();
    module_ = std::move(other.module_);
    arguments_ = std::move(other.arguments_);
    module_index_ = std::exchange(other.module_index_, std::nullopt);
    adopted_ = std::exchange(other.adopted_, false);
  }
  return *this;
}

RigModule::~RigModule() {
  if (adopted_) {
    reload();  // the rig's own endpoint stays for the tests after this one
  } else {
    unload();
  }
}

bool RigModule::unload() {
  if (!module_index_) return false;
  const bool done = run_pactl({QStringLiteral("unload-module"), *module_index_}).has_value();
  // The index is dropped even when pactl fails, so a later reload() tries a fresh load.
  module_index_.reset();
  return done;
}

bool RigModule::reload() {
  // Does nothing while the module is still loaded, so an adopted module that was never unloaded is
  // left as it is at destruction.
  if (module_index_ || module_.isEmpty()) return false;
  const auto output = run_pactl(QStringList{QStringLiteral("load-module"), module_} + arguments_);
  if (output && !output->trimmed().isEmpty()) module_index_ = output->trimmed();
  return module_index_.has_value();
}

}  // namespace ondrel::test
