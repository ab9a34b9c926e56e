/*
 * Labels the Pulse output streams that the audio library opens and watches those that must stay on
 * one endpoint, using a separate libpulse connection driven by a threaded mainloop. claim() looks
 * the sink up, registers a Watch keyed by a per-process token, and writes the token and names into
 * PULSE_PROP_OVERRIDE so the stream carries them when it opens. The PulseStreamClaim puts the
 * user's own value back once the stream is open or the claim is destroyed. Sink and sink-input
 * events, plus one listing right after the open, are matched to watches by the token property. A
 * watched stream that is moved, or whose sink is removed, is marked lost and killed. watches_ and
 * context_ are touched only with the mainloop locked or from its own thread.
 */
#include "platform/linux/pulse_stream_guard.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <pulse/pulseaudio.h>

#include "utils/logging.h"

namespace ondrel {

namespace {

constexpr const char *kLabelVariable = "PULSE_PROP_OVERRIDE";
constexpr const char *kTokenProperty = "ondrel.stream";

// Builds one key='value' entry followed by a space, dropping quotes, backslashes and control
// characters so the value cannot end its quoting early; key application.name with value Bob's
// gives application.name='Bobs' followed by a space.
QByteArray property(const char *key, const QString &value) {
  QString clean;
  for (const QChar c : value) {
    if (c == QLatin1Char('\'') || c == QLatin1Char('\\') || c.unicode() < 0x20) continue;
    clean += c;
  }
  return QByteArray(key) + "='" + clean.toUtf8() + "' ";
}

}  // namespace

// One stream that must stay on its endpoint. Written on the mainloop thread,
// read by the stream's writer.
struct PulseStreamGuard::Watch {
  QString token;
  QString device_name;
  // Index of the sink the stream must stay on, taken from the lookup in claim(); sink-removal
  // events are compared with it.
  uint32_t sink_index = PA_INVALID_INDEX;
  // The stream's sink-input index, unknown until check_input() sees a stream carrying this token;
  // until then lose() has nothing to kill.
  uint32_t input_index = PA_INVALID_INDEX;  // mainloop locked
  // Set by lose() and read by lost_reason() without the mutex, so the check made while the stream
  // is fine takes no lock.
  std::atomic<bool> lost{false};
  mutable std::mutex mutex;
  QString reason;  // under mutex
};

// Held by the audio library while one stream is opened and played: it sets the environment label
// before the open, and through the shared Watch it reports whether the guard has cut the stream
// off.
class PulseStreamClaim : public OutputStreamClaim {
 public:
  PulseStreamClaim(PulseStreamGuard *guard, QString token) : guard_(guard), token_(std::move(token)) {}
  ~PulseStreamClaim() override {
    // The label is restored first so that a later open does not inherit this stream's token; the
    // watch then leaves the guard's map, while this claim's own pointer keeps the Watch alive
    // until it goes too.
    clear_label();
    if (watch_) guard_->forget(token_);
  }

  // Called once the library has opened the stream, when its connection has already read the
  // variable: the user's value is put back, the placement is checked at once, and an open that
  // already landed elsewhere fails with the reason.
  void stream_opened() override {
    clear_label();
    if (watch_) guard_->confirm_placement();
    if (const auto reason = lost_reason()) throw std::runtime_error(reason->toStdString());
  }

  std::optional<QString> lost_reason() const override {
    // The atomic flag is tested first, so the mutex is taken only once the stream has been lost.
    if (!watch_ || !watch_->lost) return std::nullopt;
    std::lock_guard lock(watch_->mutex);
    return watch_->reason;
  }

  double headroom_gain() const override { return headroom_gain_; }

  void set_watch(std::shared_ptr<PulseStreamGuard::Watch> watch) { watch_ = std::move(watch); }
  void set_headroom_gain(double gain) { headroom_gain_ = gain; }
  void set_label(const QByteArray &properties) {
    guard_->set_label(properties);
    labelled_ = true;
  }

 private:
  // Puts the user's own PULSE_PROP_OVERRIDE value back, at most once after each set_label().
  void clear_label() {
    if (!labelled_) return;
    guard_->set_label(guard_->user_properties_);
    labelled_ = false;
  }

  PulseStreamGuard *guard_;
  QString token_;
  std::shared_ptr<PulseStreamGuard::Watch> watch_;
  double headroom_gain_ = 1.0;
  bool labelled_ = false;
};

PulseStreamGuard::PulseStreamGuard() : user_properties_(qgetenv(kLabelVariable)) {
  // The variable exists from now on, so that labelling a stream only replaces
  // its value: the environment's table is never reallocated while other
  // threads may read it.
  setenv(kLabelVariable, user_properties_.constData(), 1);
  // The mainloop thread carries the watch connection; if it cannot be created or started, loop_
  // stays null and claim() only labels streams, with no lookup and no watch.
  loop_ = pa_threaded_mainloop_new();
  if (loop_) {
    pa_threaded_mainloop_set_name(loop_, "StreamGuard");
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
}

// Callbacks are cleared before the disconnect so that none reaches this object while it is torn
// down; the lock is released before pa_threaded_mainloop_stop, which must not be called with it
// held.
PulseStreamGuard::~PulseStreamGuard() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

QByteArray PulseStreamGuard::label_properties(const QByteArray &base, const OutputStreamLabel &label,
                                              const QString &token) {
  // The trimmed user base comes first and each entry ends with a space that the final trim
  // removes; base "x=1 ", display name Reader and token 4242-1 give x=1 application.name='Reader'
  // ondrel.stream='4242-1'.
  QByteArray properties = base.trimmed();
  if (!properties.isEmpty()) properties += ' ';
  if (!label.display_name.isEmpty()) properties += property("application.name", label.display_name);
  // Both servers key a stream's saved volume by its application id.
  if (!label.stream_id.isEmpty()) properties += property("application.id", label.stream_id);
  if (label.stays_on_endpoint) properties += property("node.dont-reconnect", QStringLiteral("true"));
  // check_input() later recognises the stream's sink input by this property.
  if (!token.isEmpty()) properties += property(kTokenProperty, token);
  return properties.trimmed();
}

void PulseStreamGuard::set_label(const QByteArray &properties) {
  std::lock_guard lock(label_mutex_);
  setenv(kLabelVariable, properties.constData(), 1);
}

std::unique_ptr<OutputStreamClaim> PulseStreamGuard::claim(const QString &device_name, const QString &sink_name,
                                                           const OutputStreamLabel &label) {
  // The process id plus a counter, as in 4242-1 and then 4242-2, so no two claims of this process
  // share a token.
  const QString token = QStringLiteral("%1-%2").arg(getpid()).arg(next_token_++);
  auto claim = std::make_unique<PulseStreamClaim>(this, token);
  // Only streams that must stay put and whose sink name is known are looked up and watched; all
  // others only get a label.
  if (label.stays_on_endpoint && !sink_name.isEmpty() && loop_) {
    pa_threaded_mainloop_lock(loop_);
    struct SinkFacts {
      bool found = false;
      uint32_t index = PA_INVALID_INDEX;
      int channels = 0;
      // The callback receives only this struct, so it carries the guard in order to reach loop_
      // for the signal that wakes wait_for().
      PulseStreamGuard *guard;
    } facts{.guard = this};
    bool asked = false;
    if (ensure_connected()) {
      const QByteArray name = sink_name.toUtf8();
      asked = wait_for(pa_context_get_sink_info_by_name(
          context_, name.constData(),
          [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *facts = static_cast<SinkFacts *>(userdata);
            if (eol == 0 && info) {
              facts->found = true;
              facts->index = info->index;
              facts->channels = info->sample_spec.channels;
            }
            // Signals on every call, both for the entry and for the end of the list, so wait_for()
            // rechecks the operation state each time.
            pa_threaded_mainloop_signal(facts->guard->loop_, 0);
          },
          &facts));
    }
    // Only an answered lookup that found nothing fails the claim; when no server could be reached,
    // the stream opens unwatched. The lock is released by hand because no scoped guard holds it.
    if (asked && !facts.found) {
      pa_threaded_mainloop_unlock(loop_);
      throw std::runtime_error(QStringLiteral("'%1' is no longer available").arg(device_name).toStdString());
    }
    if (facts.found) {
      auto watch = std::make_shared<Watch>();
      watch->token = token;
      watch->device_name = device_name;
      watch->sink_index = facts.index;
      // Registered before the stream opens, so events about it are matched from its first
      // appearance; input_index is filled in later.
      watches_[token] = watch;
      claim->set_watch(watch);
      // A mono recorder of a stereo endpoint hears PipeWire's sum of the two
      // channels, 3 dB above what was played: leave that much room.
      if (server_sums_channels_ && facts.channels > 1) claim->set_headroom_gain(1.0 / std::sqrt(2.0));
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  // Every claim sets a label, watched or not, after the mainloop lock has been released.
  claim->set_label(label_properties(user_properties_, label, token));
  return claim;
}

bool PulseStreamGuard::ensure_connected() {
  // A ready connection is reused; any other state leads to a new one.
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    // Streams watched through the old connection cannot be followed any more;
    // their own connections still tell when they break.
    watches_.clear();
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ondrel stream guard");
  if (!context_) return false;
  pa_context_set_state_callback(context_, &PulseStreamGuard::context_state_cb, this);
  pa_context_set_subscribe_callback(
      context_,
      [](pa_context *c, pa_subscription_event_type_t type, uint32_t index, void *userdata) {
        subscription_cb(c, static_cast<int>(type), index, userdata);
      },
      this);
  // With no autospawn, no server is started when none is running.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  // context_state_cb signals on each state change, which wakes this wait until the context is
  // ready or has failed.
  while (true) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(loop_);
  }
  // Sink events report a watched endpoint going away, and sink-input events report new or moved
  // streams; the results of this call and the next are not checked, so only the final state check
  // can fail here.
  wait_for(pa_context_subscribe(
      context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
      [](pa_context *, int, void *userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseStreamGuard *>(userdata)->loop_, 0);
      },
      this));
  wait_for(pa_context_get_server_info(
      context_,
      [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *self = static_cast<PulseStreamGuard *>(userdata);
        // Any server whose name contains PipeWire is taken to sum channels; otherwise the flag is
        // false.
        self->server_sums_channels_ = info && info->server_name && strstr(info->server_name, "PipeWire");
        pa_threaded_mainloop_signal(self->loop_, 0);
      },
      this));
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// The caller holds the mainloop lock, and the operation's callback must call
// pa_threaded_mainloop_signal, because the wait returns only on a signal. Returns true only for an
// operation that ends DONE, and false for a null or cancelled one.
bool PulseStreamGuard::wait_for(pa_operation *operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

void PulseStreamGuard::context_state_cb(pa_context *, void *userdata) {
  pa_threaded_mainloop_signal(static_cast<PulseStreamGuard *>(userdata)->loop_, 0);
}

void PulseStreamGuard::forget(const QString &token) {
  // The lock is needed because callbacks on the mainloop thread read watches_ too.
  pa_threaded_mainloop_lock(loop_);
  watches_.erase(token);
  pa_threaded_mainloop_unlock(loop_);
}

void PulseStreamGuard::confirm_placement() {
  // Where did the server put the stream? Events from now on are followed as
  // they come; this settles the time before the watch knew its stream.
  pa_threaded_mainloop_lock(loop_);
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
    // Walks every sink input; those carrying a watched token get their index recorded, and a move
    // made before the watch knew its stream is caught.
    wait_for(pa_context_get_sink_input_info_list(
        context_,
        [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
          auto *self = static_cast<PulseStreamGuard *>(userdata);
          if (eol == 0 && info) {
            self->check_input(info);
          } else {
            // Only the end of the list signals, which ends the wait.
            pa_threaded_mainloop_signal(self->loop_, 0);
          }
        },
        this));
  }
  pa_threaded_mainloop_unlock(loop_);
}

// Mainloop thread (or locked): one stream as the server now describes it.
void PulseStreamGuard::check_input(const pa_sink_input_info *info) {
  // Streams without the token property belong to other clients and are ignored.
  const char *token = pa_proplist_gets(info->proplist, kTokenProperty);
  if (!token) return;
  const auto found = watches_.find(QString::fromUtf8(token));
  if (found == watches_.end()) return;
  Watch &watch = *found->second;
  watch.input_index = info->index;
  // A sink input reported with no sink is not treated as a move.
  if (info->sink != PA_INVALID_INDEX && info->sink != watch.sink_index) {
    lose(watch, QStringLiteral("the sound server moved the stream from '%1' to another output; it was stopped")
                    .arg(watch.device_name));
  }
}

// Cuts the stream off at once: whatever the server has of it must not play elsewhere.
void PulseStreamGuard::lose(Watch &watch, const QString &reason) {
  // exchange lets only the first call store the reason and log it; later calls only repeat the
  // kill.
  if (!watch.lost.exchange(true)) {
    {
      std::lock_guard lock(watch.mutex);
      watch.reason = reason;
    }
    get_logger("PulseStreamGuard")->warn("Output stream on '{}' cut off: {}", watch.device_name, reason);
  }
  // The kill is sent without waiting because this runs on the mainloop thread or under its lock,
  // and its result is not needed.
  if (watch.input_index != PA_INVALID_INDEX && context_) {
    if (pa_operation *kill = pa_context_kill_sink_input(context_, watch.input_index, nullptr, nullptr)) {
      pa_operation_unref(kill);
    }
  }
}

void PulseStreamGuard::subscription_cb(pa_context *context, int type, uint32_t index, void *userdata) {
  auto *self = static_cast<PulseStreamGuard *>(userdata);
  // Runs on the mainloop thread; when nothing is watched, events are dropped without any query.
  if (self->watches_.empty()) return;
  const unsigned facility = static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // A removed sink ends every watch whose looked-up sink has that index.
  if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    for (auto &[token, watch] : self->watches_) {
      if (watch->sink_index == index) self->lose(*watch, QStringLiteral("'%1' was removed").arg(watch->device_name));
    }
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) return;  // the stream's own connection reports that
  // A new stream may be one whose watch does not know it yet; a change may be a move.
  bool wanted = false;
  for (const auto &[token, watch] : self->watches_) {
    // A watch that does not yet know its input makes every new stream worth a look, since the
    // stream may be that watch's.
    if (watch->input_index == index || watch->input_index == PA_INVALID_INDEX) wanted = true;
  }
  if (!wanted) return;
  // The answer reaches check_input() later on this same thread, so the operation is released at
  // once; waiting here would block the loop that has to deliver it.
  pa_operation *query = pa_context_get_sink_input_info(
      context, index,
      [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
        if (eol == 0 && info) static_cast<PulseStreamGuard *>(userdata)->check_input(info);
      },
      self);
  if (query) pa_operation_unref(query);
}

}  // namespace ondrel
