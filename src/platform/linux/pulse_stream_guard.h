#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <QString>

#include "platform/audio_endpoint_bridge.h"

struct pa_context;
struct pa_threaded_mainloop;
struct pa_sink_input_info;
struct pa_operation;

namespace ondrel {

// Linux: the sound server's side of the output streams the audio library
// opens through the ALSA Pulse plugin, which offers no way to name a stream
// or to forbid the server from moving it.
//
// - Names: the plugin's connection takes the properties of the environment
//   variable PULSE_PROP_OVERRIDE when it is made, so the variable carries the
//   stream's name and id while the library opens it (opens are serialised by
//   the audio library's session lock).
// - Staying on the endpoint: PipeWire's session manager reads the property
//   node.dont-reconnect (the stream is then closed rather than moved);
//   PulseAudio has no such property, so a connection of our own follows the
//   server's events and cuts off a watched stream the moment the server moves
//   it elsewhere or its endpoint goes. Before opening, the endpoint is looked
//   up, so a stream is never opened on an endpoint that is gone.
class PulseStreamGuard {
 public:
  PulseStreamGuard();
  ~PulseStreamGuard();
  PulseStreamGuard(const PulseStreamGuard &) = delete;
  PulseStreamGuard &operator=(const PulseStreamGuard &) = delete;

  // |device_name| is the library's name of the endpoint (for messages);
  // |sink_name| the server's name of it (empty when unknown: nothing to check).
  std::unique_ptr<OutputStreamClaim> claim(const QString &device_name, const QString &sink_name,
                                           const OutputStreamLabel &label);

  // What the environment variable holds while a stream labelled |label| with
  // |token| opens, after the user's own |base| properties.
  static QByteArray label_properties(const QByteArray &base, const OutputStreamLabel &label, const QString &token);

  struct Watch;

 private:
  friend class PulseStreamClaim;

  bool ensure_connected();  // mainloop locked
  bool wait_for(pa_operation *operation);  // mainloop locked
  void forget(const QString &token);
  void set_label(const QByteArray &properties);
  void confirm_placement();
  void check_input(const pa_sink_input_info *info);
  void lose(Watch &watch, const QString &reason);

  static void context_state_cb(pa_context *context, void *userdata);
  static void subscription_cb(pa_context *context, int type, uint32_t index, void *userdata);

  pa_threaded_mainloop *loop_ = nullptr;
  pa_context *context_ = nullptr;
  bool server_sums_channels_ = false;  // PipeWire adds channels up when a recorder takes fewer
  std::map<QString, std::shared_ptr<Watch>> watches_;  // by token; mainloop locked
  QByteArray user_properties_;  // the user's own PULSE_PROP_OVERRIDE, kept in front of ours
  std::mutex label_mutex_;
  uint64_t next_token_ = 1;
};

}  // namespace ondrel
