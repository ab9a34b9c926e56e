#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/sound_server_monitor.h"

struct pa_context;
struct pa_mainloop;
struct pa_sink_info;
struct pa_source_info;

namespace ondrel {

// Linux: subscribes to the Pulse sound server's sink and source events
// (PulseAudio, or PipeWire's Pulse server) on a thread of its own. Keeps its
// own list of endpoints so a removal, which the server reports by index only,
// can be named. When the server goes away the monitor reconnects every second
// and reports what changed meanwhile.
class PulseDeviceMonitor : public SoundServerMonitor {
 public:
  PulseDeviceMonitor();
  ~PulseDeviceMonitor() override;

  bool start(ChangeCallback callback) override;
  void stop() override;
  bool is_connected() const override { return connected_; }
  std::vector<SoundServerEndpoint> current_endpoints() const override;

 private:
  using EndpointKey = std::pair<bool, uint32_t>;  // (is_output, server index)
  using EndpointMap = std::map<EndpointKey, SoundServerEndpoint>;

  void run();
  void connect_once();
  void on_context_ready(pa_context *context);
  void on_listing_done();
  void on_subscription(pa_context *context, unsigned type, uint32_t index);
  void on_endpoint_info(const EndpointKey &key, const SoundServerEndpoint &endpoint);
  void report(SoundServerChange::Kind kind, const SoundServerEndpoint &endpoint);
  void mark_first_attempt_done();

  static void context_state_cb(pa_context *context, void *userdata);
  static void subscription_cb(pa_context *context, int type, uint32_t index, void *userdata);
  static void listing_sink_cb(pa_context *, const pa_sink_info *info, int eol, void *userdata);
  static void listing_source_cb(pa_context *, const pa_source_info *info, int eol, void *userdata);
  static void event_sink_cb(pa_context *, const pa_sink_info *info, int eol, void *userdata);
  static void event_source_cb(pa_context *, const pa_source_info *info, int eol, void *userdata);

  ChangeCallback callback_;
  pa_mainloop *loop_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> connected_{false};
  bool ever_listed_ = false;  // loop thread only

  mutable std::mutex mutex_;  // guards endpoints_ and the start hand-shake
  std::condition_variable state_changed_;
  EndpointMap endpoints_;
  bool first_attempt_done_ = false;

  // Loop thread only: the listing being gathered after each connection.
  EndpointMap listing_;
  int listing_pending_ = 0;
  bool listing_failed_ = false;
};

}  // namespace ondrel
