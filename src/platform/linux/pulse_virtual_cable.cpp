/*
 * Creates, checks and removes a mono virtual microphone built from two Pulse server modules: a
 * null sink that audio is played into, and a remap source fed from that sink's monitor. Each call
 * opens its own short blocking connection, BlockingPulse, whose single deadline, set at
 * construction, bounds the connect and every request made through it. Presence means both
 * endpoints are found by name. Removal unloads only modules whose arguments exactly match the
 * fixed text built here. Creating and removing both poll afterwards, because the server can answer
 * before its endpoint list reflects the change.
 */
#include "platform/linux/pulse_virtual_cable.h"

#include <chrono>
#include <functional>
#include <vector>

#include <QStringList>
#include <pulse/pulseaudio.h>

#include "utils/logging.h"

namespace ondrel {

namespace {

// One short connection to the sound server, driven until each request is answered.
class BlockingPulse {
 public:
  // The deadline starts here and is shared by the connect and by every later finish() and
  // run_until(), so timeout_ms bounds the whole object rather than each request. On any early
  // return, ready_ stays false and the destructor frees whatever was made.
  explicit BlockingPulse(int timeout_ms)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Ondrel virtual microphone");
    if (!context_) return;
    // Never start a server of our own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // Stops both when the context is ready and when it has failed; ready_ then records which of
    // the two happened.
    run_until([this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  ~BlockingPulse() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  BlockingPulse(const BlockingPulse &) = delete;
  BlockingPulse &operator=(const BlockingPulse &) = delete;

  bool ready() const { return ready_; }
  pa_context *context() const { return context_; }
  // pa_context_errno keeps the last failure on this connection, so the text describes whichever
  // request failed most recently.
  QString error() const {
    return context_ ? QString::fromUtf8(pa_strerror(pa_context_errno(context_)))
                    : QStringLiteral("No sound server connection");
  }

  // Drives the connection until |done| holds; false when the time is up or the connection broke.
  bool run_until(const std::function<bool()> &done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline_) return false;
      if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      // Each pass waits at most 50 ms, since the argument is in microseconds, so the deadline and
      // the connection state are rechecked even when the server sends nothing.
      pa_mainloop_prepare(loop_, 50 * 1000);
      pa_mainloop_poll(loop_);
      pa_mainloop_dispatch(loop_);
    }
    return true;
  }

  // Runs |operation| and waits for it to finish.
  bool finish(pa_operation *operation) {
    if (!operation) return false;
    // The operation's callback need not signal anything, because its state is polled between loop
    // passes.
    const bool done =
        run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    pa_operation_unref(operation);
    return done;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  pa_mainloop *loop_ = nullptr;
  pa_context *context_ = nullptr;
  bool ready_ = false;
};

struct Presence {
  bool sink = false;
  bool source = false;
};

// Both lookups share one connection; a lookup that fails or times out leaves its flag false, so a
// lost connection reads as absent.
Presence find_presence(BlockingPulse &pulse) {
  Presence presence;
  pulse.finish(pa_context_get_sink_info_by_name(
      pulse.context(), ONDREL_CABLE_SINK_NAME,
      [](pa_context *, const pa_sink_info *info, int eol, void *found) {
        // The closing call has eol set and no info, so only a real entry sets the flag.
        if (eol == 0 && info) *static_cast<bool *>(found) = true;
      },
      &presence.sink));
  pulse.finish(pa_context_get_source_info_by_name(
      pulse.context(), ONDREL_MICROPHONE_SOURCE_NAME,
      [](pa_context *, const pa_source_info *info, int eol, void *found) {
        if (eol == 0 && info) *static_cast<bool *>(found) = true;
      },
      &presence.source));
  return presence;
}

// Succeeds only when the server answered and the callback received a valid module index; a refused
// load is answered with PA_INVALID_INDEX.
bool load_module(BlockingPulse &pulse, const char *name, const QString &arguments) {
  uint32_t index = PA_INVALID_INDEX;
  const QByteArray utf8 = arguments.toUtf8();
  const bool answered = pulse.finish(pa_context_load_module(
      pulse.context(), name, utf8.constData(),
      [](pa_context *, uint32_t loaded, void *result) { *static_cast<uint32_t *>(result) = loaded; }, &index));
  return answered && index != PA_INVALID_INDEX;
}

struct ModuleRecord {
  uint32_t index;
  QString name;
  QString arguments;
};

std::vector<ModuleRecord> list_modules(BlockingPulse &pulse) {
  std::vector<ModuleRecord> modules;
  pulse.finish(pa_context_get_module_info_list(
      pulse.context(),
      [](pa_context *, const pa_module_info *info, int eol, void *list) {
        if (eol != 0 || !info || !info->name) return;
        static_cast<std::vector<ModuleRecord> *>(list)->push_back(
            {info->index, QString::fromUtf8(info->name),
             QString::fromUtf8(info->argument ? info->argument : "").trimmed()});
      },
      &modules));
  return modules;
}

}  // namespace

QString PulseVirtualCable::sink_arguments() {
  // One channel at 48000 Hz; the description sits in single quotes inside the double-quoted
  // property list, so it may contain spaces.
  return QStringLiteral("sink_name=%1 rate=48000 channels=1 sink_properties=\"device.description='%2'\"")
      .arg(QString::fromLatin1(ONDREL_CABLE_SINK_NAME), QString::fromLatin1(ONDREL_CABLE_DESCRIPTION));
}

QString PulseVirtualCable::source_arguments() {
  // The master is the sink's monitor, so what is played into the sink is what recorders of this
  // source hear.
  return QStringLiteral("source_name=%1 master=%2.monitor channels=1 source_properties=\"device.description='%3'\"")
      .arg(QString::fromLatin1(ONDREL_MICROPHONE_SOURCE_NAME), QString::fromLatin1(ONDREL_CABLE_SINK_NAME),
           QString::fromLatin1(ONDREL_MICROPHONE_DESCRIPTION));
}

bool PulseVirtualCable::exists() {
  BlockingPulse pulse(timeout_ms_);
  if (!pulse.ready()) return false;
  const Presence presence = find_presence(pulse);
  // Both halves must exist; a sink or source on its own counts as no cable.
  return presence.sink && presence.source;
}

CableResult PulseVirtualCable::create() {
  auto logger = get_logger("PulseVirtualCable");
  BlockingPulse pulse(timeout_ms_);
  if (!pulse.ready()) return {false, QStringLiteral("The sound server is not running: ") + pulse.error()};
  Presence presence = find_presence(pulse);
  // Each half is loaded only when it is missing, so a half left from an earlier partial attempt is
  // reused instead of being loaded twice.
  if (!presence.sink && !load_module(pulse, "module-null-sink", sink_arguments())) {
    return {false, QStringLiteral("The sound server refused to create the virtual cable: ") + pulse.error()};
  }
  if (!presence.source && !load_module(pulse, "module-remap-source", source_arguments())) {
    return {false, QStringLiteral("The sound server refused to create the virtual microphone: ") + pulse.error()};
  }
  // PipeWire's Pulse server answers a module load before the endpoint is
  // listed: give it a moment to appear.
  const auto appear_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Rechecks about every 20 ms for up to 2 seconds before declaring that the endpoints did not
  // appear.
  for (presence = find_presence(pulse); !(presence.sink && presence.source); presence = find_presence(pulse)) {
    if (std::chrono::steady_clock::now() > appear_by) break;
    // The condition ignores the server, so this call only runs the loop for 20 ms and dispatches
    // whatever arrives in that time.
    pulse.run_until([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)] {
      return std::chrono::steady_clock::now() > until;
    });
  }
  if (!presence.sink || !presence.source) {
    return {false, QStringLiteral("The virtual microphone did not appear in the sound server")};
  }
  logger->info("Virtual microphone ready: '{}' plays into '{}'", ONDREL_CABLE_DESCRIPTION,
               ONDREL_MICROPHONE_DESCRIPTION);
  return {true, {}};
}

CableResult PulseVirtualCable::remove() {
  auto logger = get_logger("PulseVirtualCable");
  BlockingPulse pulse(timeout_ms_);
  if (!pulse.ready()) return {false, QStringLiteral("The sound server is not running: ") + pulse.error()};
  // Only modules loaded with exactly our arguments are ours; an endpoint of the
  // same name that the user made stays. The microphone first: it records from the cable.
  std::vector<uint32_t> sources;
  std::vector<uint32_t> sinks;
  for (const auto &module : list_modules(pulse)) {
    if (module.name == QLatin1String("module-remap-source") && module.arguments == source_arguments()) {
      sources.push_back(module.index);
    } else if (module.name == QLatin1String("module-null-sink") && module.arguments == sink_arguments()) {
      sinks.push_back(module.index);
    }
  }
  sources.insert(sources.end(), sinks.begin(), sinks.end());
  // Each unload is awaited in turn; a failure is logged and the rest still run, and the final
  // presence check decides the result.
  for (const uint32_t index : sources) {
    int unloaded = 0;
    // The callback stores the server's success flag; unloaded stays 0 when no answer came.
    pulse.finish(pa_context_unload_module(
        pulse.context(), index, [](pa_context *, int success, void *result) { *static_cast<int *>(result) = success; },
        &unloaded));
    if (!unloaded) logger->warn("Could not remove sound-server module {}: {}", index, pulse.error());
  }
  // As with creating: PipeWire's Pulse server lists the endpoints a moment longer.
  Presence presence = find_presence(pulse);
  // With nothing unloaded, the deadline is already reached and there is no wait, so an endpoint
  // that is still present belongs to something other than these modules.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(sources.empty() ? 0 : 2);
  while ((presence.sink || presence.source) && std::chrono::steady_clock::now() < gone_by) {
    pulse.run_until([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)] {
      return std::chrono::steady_clock::now() > until;
    });
    presence = find_presence(pulse);
  }
  if (presence.sink || presence.source) {
    return {false, QStringLiteral("The virtual microphone is still there (it was not created by Ondrel)")};
  }
  logger->info("Virtual microphone removed");
  return {true, {}};
}

// Returns the Pulse implementation with its default 5000 ms timeout.
std::unique_ptr<VirtualCableControl> create_virtual_cable_control() { return std::make_unique<PulseVirtualCable>(); }

}  // namespace ondrel
