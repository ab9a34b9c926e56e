#include "support/rig_modules.h"

#include "support/rig_recorder.h"

namespace ondrel::test {

RigModule RigModule::null_sink(const QString &sink_name, const QString &description) {
  RigModule module;
  module.module_ = QStringLiteral("module-null-sink");
  module.arguments_ = {QStringLiteral("sink_name=") + sink_name, QStringLiteral("rate=48000"),
                       QStringLiteral("channels=2"),
                       QStringLiteral("sink_properties=\"device.description='%1'\"").arg(description)};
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

RigModule::RigModule(RigModule &&other) noexcept
    : module_(std::move(other.module_)),
      arguments_(std::move(other.arguments_)),
      module_index_(std::exchange(other.module_index_, std::nullopt)) {}

RigModule &RigModule::operator=(RigModule &&other) noexcept {
  if (this != &other) {
    unload();
    module_ = std::move(other.module_);
    arguments_ = std::move(other.arguments_);
    module_index_ = std::exchange(other.module_index_, std::nullopt);
  }
  return *this;
}

RigModule::~RigModule() { unload(); }

bool RigModule::unload() {
  if (!module_index_) return false;
  const bool done = run_pactl({QStringLiteral("unload-module"), *module_index_}).has_value();
  module_index_.reset();
  return done;
}

bool RigModule::reload() {
  if (module_index_ || module_.isEmpty()) return false;
  const auto output = run_pactl(QStringList{QStringLiteral("load-module"), module_} + arguments_);
  if (output && !output->trimmed().isEmpty()) module_index_ = output->trimmed();
  return module_index_.has_value();
}

}  // namespace ondrel::test
