/*
 * Watches the Pulse sound server for sinks and sources that appear, vanish or get renamed, and
 * hands each change, with its ALSA device name, to a callback. start spawns a loop thread that
 * calls connect_once over and over: each connection subscribes to events, then lists every
 * endpoint, and on_listing_done swaps that listing into endpoints_ and, after a reconnection,
 * reports the difference. Event callbacks then keep endpoints_ current under mutex_, which
 * current_endpoints reads from other threads. stop must join the thread before the main loop is
 * freed.
 */
#include "platform/linux/pulse_device_monitor.h"

#include <pthread.h>

#include <chrono>

#include <pulse/pulseaudio.h>

#include "platform/linux/alsa_endpoint_bridge.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// Pause between a lost or failed connection and the next try; stop cuts it short through
// state_changed_.
constexpr auto kReconnectDelay = std::chrono::seconds(1);
// Longest that start blocks; if the server answers later, start returns false while the thread
// goes on and may still connect.
constexpr auto kFirstConnectionWait = std::chrono::seconds(3);

// A null description falls back to the name: name "alsa_output.x" with no description gives
// description "alsa_output.x". A null name gives an empty server_name.
SoundServerEndpoint endpoint_of(const char *name, const char *description, bool is_output) {
  SoundServerEndpoint endpoint;
  endpoint.server_name = QString::fromUtf8(name ? name : "");
  endpoint.description = QString::fromUtf8(description ? description : (name ? name : ""));
  endpoint.is_output = is_output;
  return endpoint;
}

// Tries the description first and uses the server name only when that lookup gives an empty name.
QString library_device_name(const SoundServerEndpoint &endpoint) {
  QString name = AlsaEndpointBridge::alsa_device_name(endpoint.description);
  return name.isEmpty() ? AlsaEndpointBridge::alsa_device_name(endpoint.server_name) : name;
}

// Carries the key of an info request made for one event.
struct EventQuery {
  PulseDeviceMonitor *monitor;
  uint32_t index;
};

}  // namespace

PulseDeviceMonitor::PulseDeviceMonitor() = default;

PulseDeviceMonitor::~PulseDeviceMonitor() { stop(); }

// A second start while the thread runs only returns the connection state and drops the new
// callback. callback_ and loop_ are set before the thread starts, since run reads both without the
// lock; first_attempt_done_ is reset so the wait below sees only this run's attempt.
bool PulseDeviceMonitor::start(ChangeCallback callback) {
  if (thread_.joinable()) return connected_;
  callback_ = std::move(callback);
  stop_requested_ = false;
  {
    std::lock_guard lock(mutex_);
    first_attempt_done_ = false;
  }
  loop_ = pa_mainloop_new();
  if (!loop_) return false;
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // Returns once the first attempt has finished (listed or failed) or after three seconds,
  // whichever comes first.
  state_changed_.wait_for(lock, kFirstConnectionWait, [this] { return first_attempt_done_; });
  return connected_;
}

// stop_requested_ ends both loops, the notify cuts the reconnect pause short, and
// pa_mainloop_wakeup breaks a blocking iterate. The join has to come before pa_mainloop_free
// because the thread uses loop_. A second call finds no joinable thread and returns.
void PulseDeviceMonitor::stop() {
  if (!thread_.joinable()) return;
  stop_requested_ = true;
  state_changed_.notify_all();
  pa_mainloop_wakeup(loop_);
  thread_.join();
  pa_mainloop_free(loop_);
  loop_ = nullptr;
  connected_ = false;
}

std::vector<SoundServerEndpoint> PulseDeviceMonitor::current_endpoints() const {
  std::lock_guard lock(mutex_);
  std::vector<SoundServerEndpoint> endpoints;
  endpoints.reserve(endpoints_.size());
  for (const auto &[key, endpoint] : endpoints_) endpoints.push_back(endpoint);
  return endpoints;
}

// One connection per pass, then a pause. mark_first_attempt_done follows connect_once so start
// also wakes when connecting failed; on later passes it does nothing.
void PulseDeviceMonitor::run() {
  pthread_setname_np(pthread_self(), "AudioDeviceMon");
  while (!stop_requested_) {
    connect_once();
    mark_first_attempt_done();
    if (stop_requested_) break;
    std::unique_lock lock(mutex_);
    state_changed_.wait_for(lock, kReconnectDelay, [this] { return stop_requested_.load(); });
  }
}

// Sets the flag once and wakes start; later calls return early.
void PulseDeviceMonitor::mark_first_attempt_done() {
  std::lock_guard lock(mutex_);
  if (first_attempt_done_) return;
  first_attempt_done_ = true;
  state_changed_.notify_all();
}

// Each pass makes a fresh context on the shared loop and runs until the context fails or
// terminates, an iterate errors, or stop is asked. connected_ turns true only in on_listing_done,
// so the warning appears only when a listing had finished before the loss.
void PulseDeviceMonitor::connect_once() {
  pa_context *context = pa_context_new(pa_mainloop_get_api(loop_), "Ondrel device monitor");
  if (!context) return;
  pa_context_set_state_callback(context, &PulseDeviceMonitor::context_state_cb, this);
  // The lambda captures nothing, so it converts to the C function pointer Pulse wants; it passes
  // the event type on as an int.
  pa_context_set_subscribe_callback(
      context,
      [](pa_context *c, pa_subscription_event_type_t type, uint32_t index, void *userdata) {
        subscription_cb(c, static_cast<int>(type), index, userdata);
      },
      this);
  // Never start a server of our own.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    while (!stop_requested_) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      // Blocks until some event arrives; a negative result ends this connection.
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    }
    if (connected_ && !stop_requested_) get_logger("PulseDeviceMonitor")->warn("Lost the sound server; reconnecting");
    pa_context_disconnect(context);
  }
  // Cleared whatever the outcome, so is_connected reads false while reconnecting.
  connected_ = false;
  pa_context_unref(context);
}

// Called on every state change; only READY acts, once per connection.
void PulseDeviceMonitor::context_state_cb(pa_context *context, void *userdata) {
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    static_cast<PulseDeviceMonitor *>(userdata)->on_context_ready(context);
  }
}

void PulseDeviceMonitor::on_context_ready(pa_context *context) {
  listing_.clear();
  listing_failed_ = false;
  // Counts the sink and source listings still running; each ends with one eol call.
  listing_pending_ = 2;
  // Events first, so nothing that changes while the listing runs is missed;
  // events that arrive before the listing is in are settled by it.
  pa_operation_unref(pa_context_subscribe(
      context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE), nullptr,
      nullptr));
  // The operations are unreferenced at once; their callbacks still arrive, and the handles are not
  // needed.
  pa_operation_unref(pa_context_get_sink_info_list(context, &PulseDeviceMonitor::listing_sink_cb, this));
  pa_operation_unref(pa_context_get_source_info_list(context, &PulseDeviceMonitor::listing_source_cb, this));
}

void PulseDeviceMonitor::listing_sink_cb(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
  auto *self = static_cast<PulseDeviceMonitor *>(userdata);
  // eol > 0 ends a list normally, eol < 0 marks it failed; either way one listing is done, and the
  // second to finish calls on_listing_done.
  if (eol != 0) {
    if (eol < 0) self->listing_failed_ = true;
    if (--self->listing_pending_ == 0) self->on_listing_done();
    return;
  }
  // Keyed by (true, index) so a sink and a source that share an index do not collide.
  if (info && info->name) self->listing_[{true, info->index}] = endpoint_of(info->name, info->description, true);
}

void PulseDeviceMonitor::listing_source_cb(pa_context *, const pa_source_info *info, int eol, void *userdata) {
  auto *self = static_cast<PulseDeviceMonitor *>(userdata);
  if (eol != 0) {
    if (eol < 0) self->listing_failed_ = true;
    if (--self->listing_pending_ == 0) self->on_listing_done();
    return;
  }
  // Monitor sources are views of sinks, not endpoints of their own.
  if (info && info->name && info->monitor_of_sink == PA_INVALID_INDEX) {
    self->listing_[{false, info->index}] = endpoint_of(info->name, info->description, false);
  }
}

void PulseDeviceMonitor::on_listing_done() {
  // A failed listing leaves endpoints_ and connected_ as they were; the connection then ends and
  // run marks the attempt done.
  if (listing_failed_) return;  // the context is failing; the next connection lists again
  // After a reconnection, tell what changed while the server was away. The
  // comparison is by the server's name: indices start anew with a new server.
  std::vector<std::pair<SoundServerChange::Kind, SoundServerEndpoint>> changes;
  {
    std::lock_guard lock(mutex_);
    // The first listing reports nothing. Later, with endpoints_ holding output "a" and the new
    // listing outputs "a" and "b", only "b" is reported ADDED; an input "a" would not match output
    // "a" because is_output is compared too.
    if (ever_listed_) {
      auto contains = [](const EndpointMap &map, const SoundServerEndpoint &wanted) {
        for (const auto &[key, endpoint] : map) {
          if (endpoint.server_name == wanted.server_name && endpoint.is_output == wanted.is_output) return true;
        }
        return false;
      };
      for (const auto &[key, endpoint] : endpoints_) {
        if (!contains(listing_, endpoint)) changes.emplace_back(SoundServerChange::Kind::REMOVED, endpoint);
      }
      for (const auto &[key, endpoint] : listing_) {
        if (!contains(endpoints_, endpoint)) changes.emplace_back(SoundServerChange::Kind::ADDED, endpoint);
      }
    }
    // Replaced wholesale, with the server's fresh indices as keys.
    endpoints_ = listing_;
    ever_listed_ = true;
  }
  // Set only here, after a listing succeeded; this is what start returns.
  connected_ = true;
  mark_first_attempt_done();
  get_logger("PulseDeviceMonitor")->debug("Watching {} sound-server endpoints", listing_.size());
  // Reports run outside the lock, so the callback may call current_endpoints without blocking on
  // mutex_.
  for (const auto &[kind, endpoint] : changes) report(kind, endpoint);
}

void PulseDeviceMonitor::subscription_cb(pa_context *context, int type, uint32_t index, void *userdata) {
  static_cast<PulseDeviceMonitor *>(userdata)->on_subscription(context, static_cast<unsigned>(type), index);
}

void PulseDeviceMonitor::on_subscription(pa_context *context, unsigned type, uint32_t index) {
  // The event word holds the facility (sink, source, ...) and the kind (new, change, remove) in
  // separate bit fields; the masks split them.
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
  const bool is_output = facility == PA_SUBSCRIPTION_EVENT_SINK;
  // A removal carries only the index, so the name comes from endpoints_; an index never stored,
  // such as a monitor source, reports nothing.
  if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    std::optional<SoundServerEndpoint> removed;
    {
      std::lock_guard lock(mutex_);
      const auto found = endpoints_.find({is_output, index});
      if (found != endpoints_.end()) {
        removed = found->second;
        endpoints_.erase(found);
      }
    }
    if (removed) report(SoundServerChange::Kind::REMOVED, *removed);
    return;
  }
  // New or changed: read the endpoint as it is now. The query owns its key.
  auto *query = new EventQuery{this, index};
  pa_operation *operation =
      is_output ? pa_context_get_sink_info_by_index(context, index, &PulseDeviceMonitor::event_sink_cb, query)
                : pa_context_get_source_info_by_index(context, index, &PulseDeviceMonitor::event_source_cb, query);
  if (operation) {
    pa_operation_unref(operation);
  } else {
    delete query;
  }
}

// The info callbacks run once with the record and once more with eol set (or
// only once with eol < 0 when the endpoint vanished meanwhile).
void PulseDeviceMonitor::event_sink_cb(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
  // The record call passes the data on; the final eol call frees the query.
  auto *query = static_cast<EventQuery *>(userdata);
  if (eol != 0) {
    delete query;
    return;
  }
  if (info && info->name) {
    query->monitor->on_endpoint_info({true, query->index}, endpoint_of(info->name, info->description, true));
  }
}

void PulseDeviceMonitor::event_source_cb(pa_context *, const pa_source_info *info, int eol, void *userdata) {
  auto *query = static_cast<EventQuery *>(userdata);
  if (eol != 0) {
    delete query;
    return;
  }
  // Monitor sources are filtered here as well, so one that appears is never stored.
  if (info && info->name && info->monitor_of_sink == PA_INVALID_INDEX) {
    query->monitor->on_endpoint_info({false, query->index}, endpoint_of(info->name, info->description, false));
  }
}

// A new key gives ADDED; a known key whose description or name differs gives CHANGED, so a sink at
// the same index renamed from "Speakers" to "Headphones" reports CHANGED; otherwise the entry is
// stored without a report.
void PulseDeviceMonitor::on_endpoint_info(const EndpointKey &key, const SoundServerEndpoint &endpoint) {
  std::optional<SoundServerChange::Kind> kind;
  {
    std::lock_guard lock(mutex_);
    const auto found = endpoints_.find(key);
    if (found == endpoints_.end()) {
      kind = SoundServerChange::Kind::ADDED;
    } else if (found->second.description != endpoint.description || found->second.server_name != endpoint.server_name) {
      kind = SoundServerChange::Kind::CHANGED;
    }
    // Volume and state changes also arrive as "change": they change nothing listed.
    endpoints_[key] = endpoint;
  }
  if (kind) report(*kind, endpoint);
}

// Runs on the loop thread, so the callback does too. An exception from the callback is logged and
// swallowed rather than unwinding through Pulse's C callbacks.
void PulseDeviceMonitor::report(SoundServerChange::Kind kind, const SoundServerEndpoint &endpoint) {
  SoundServerChange change;
  change.kind = kind;
  change.endpoint = endpoint;
  change.device_name = library_device_name(endpoint);
  if (!callback_) return;
  try {
    callback_(change);
  } catch (const std::exception &e) {
    get_logger("PulseDeviceMonitor")->error("Device change callback failed: {}", e.what());
  }
}

// Returns an unstarted monitor; nothing is watched until start.
std::unique_ptr<SoundServerMonitor> create_sound_server_monitor() { return std::make_unique<PulseDeviceMonitor>(); }

}  // namespace ondrel
