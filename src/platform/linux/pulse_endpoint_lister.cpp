/*
 * Takes a one-off snapshot of the Pulse sound server's sinks and sources on the calling thread. A
 * private main loop and context connect, ask for server info and both endpoint lists together, and
 * spin until all three answers are in or the timeout passes. The callbacks fill a ListingState on
 * the stack and count pending down. The result marks the endpoints that match the server's default
 * sink and source and tags virtual ones; a failure or timeout yields nullopt, not a partial list.
 */
#include "platform/linux/pulse_endpoint_lister.h"

#include <chrono>
#include <cstring>

#include <pulse/pulseaudio.h>

#include "utils/logging.h"

namespace ondrel {

namespace {

// pending counts the three outstanding answers; failed is set when either list ends with eol < 0;
// ready only when all have answered and none failed.
struct ListingState {
  std::vector<SoundServerEndpoint> endpoints;
  QString default_sink;
  QString default_source;
  int pending = 0;
  bool failed = false;
  bool ready = false;
};

// A null text gives false.
bool mentions(const char *text, const char *part) { return text && std::strstr(text, part) != nullptr; }

// PulseAudio names the module in the driver; PipeWire's Pulse server names the node factory.
QString sink_virtual_kind(const pa_sink_info *info) {
  // Only null sinks are tagged; any other sink gets an empty kind.
  if (mentions(info->driver, "null-sink") || mentions(pa_proplist_gets(info->proplist, "factory.name"), "null-audio-sink")) {
    return QStringLiteral("null_sink");
  }
  return {};
}

QString source_virtual_kind(const pa_source_info *info) {
  // A remapped source is known by its module in the driver name or by merely carrying a
  // device.master_device property; PipeWire null-audio-sink nodes seen as sources count as null
  // sinks.
  if (mentions(info->driver, "remap-source") || pa_proplist_gets(info->proplist, "device.master_device")) {
    return QStringLiteral("remapped_source");
  }
  if (mentions(pa_proplist_gets(info->proplist, "factory.name"), "null-audio-sink")) return QStringLiteral("null_sink");
  return {};
}

// The server-info callback has no eol, so it lowers pending exactly once, even when info is null.
void on_server_info(pa_context *, const pa_server_info *info, void *userdata) {
  auto *state = static_cast<ListingState *>(userdata);
  if (info) {
    state->default_sink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
    state->default_source = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
  }
  --state->pending;
}

void on_sink(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
  auto *state = static_cast<ListingState *>(userdata);
  if (eol != 0) {
    if (eol < 0) state->failed = true;
    --state->pending;
    return;
  }
  // Records without a name are skipped.
  if (!info || !info->name) return;
  SoundServerEndpoint endpoint;
  endpoint.server_name = QString::fromUtf8(info->name);
  endpoint.description = QString::fromUtf8(info->description ? info->description : info->name);
  endpoint.is_output = true;
  endpoint.channels = info->sample_spec.channels;
  endpoint.sample_rate_hz = static_cast<int>(info->sample_spec.rate);
  endpoint.virtual_kind = sink_virtual_kind(info);
  state->endpoints.push_back(endpoint);
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *userdata) {
  auto *state = static_cast<ListingState *>(userdata);
  if (eol != 0) {
    if (eol < 0) state->failed = true;
    --state->pending;
    return;
  }
  // Monitor sources are views of sinks and are left out.
  if (!info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX) return;
  SoundServerEndpoint endpoint;
  endpoint.server_name = QString::fromUtf8(info->name);
  endpoint.description = QString::fromUtf8(info->description ? info->description : info->name);
  endpoint.is_output = false;
  endpoint.channels = info->sample_spec.channels;
  endpoint.sample_rate_hz = static_cast<int>(info->sample_spec.rate);
  endpoint.virtual_kind = source_virtual_kind(info);
  state->endpoints.push_back(endpoint);
}

}  // namespace

std::optional<std::vector<SoundServerEndpoint>> list_pulse_endpoints(int timeout_ms) {
  auto logger = get_logger("PulseEndpointLister");
  pa_mainloop *loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Ondrel device listing");
  if (!context) {
    pa_mainloop_free(loop);
    return std::nullopt;
  }
  ListingState state;
  std::optional<std::vector<SoundServerEndpoint>> result;
  // Never start a server of our own: no server means no endpoints.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool queried = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t context_state = pa_context_get_state(context);
      if (context_state == PA_CONTEXT_FAILED || context_state == PA_CONTEXT_TERMINATED) break;
      // The three queries go out once, at the first READY; they all write into state, which
      // outlives the loop.
      if (context_state == PA_CONTEXT_READY && !queried) {
        queried = true;
        state.pending = 3;
        pa_operation_unref(pa_context_get_server_info(context, on_server_info, &state));
        pa_operation_unref(pa_context_get_sink_info_list(context, on_sink, &state));
        pa_operation_unref(pa_context_get_source_info_list(context, on_source, &state));
      }
      // Ends as soon as every answer is in; a failure in either list leaves ready false.
      if (queried && state.pending <= 0) {
        state.ready = !state.failed;
        break;
      }
      // Wake at least every 50 ms so the deadline is honoured.
      pa_mainloop_prepare(loop, 50 * 1000);
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
    }
    // Defaults are matched by server name, outputs against the default sink and inputs against the
    // default source.
    if (state.ready) {
      for (auto &endpoint : state.endpoints) {
        endpoint.is_default = endpoint.is_output ? endpoint.server_name == state.default_sink
                                                 : endpoint.server_name == state.default_source;
      }
      result = std::move(state.endpoints);
    } else {
      // On a timeout the context may hold no error, so the logged reason can be generic.
      logger->debug("Sound server did not answer: {}", pa_strerror(pa_context_errno(context)));
    }
    // Disconnect only follows a successful connect; the context is always released before its loop
    // is freed.
    pa_context_disconnect(context);
  }
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return result;
}

}  // namespace ondrel
