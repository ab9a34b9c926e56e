#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "platform/audio_endpoint_bridge.h"

namespace ondrel {

// One endpoint appearing, disappearing or being renamed, as the sound server
// itself reported it.
struct SoundServerChange {
  enum class Kind { ADDED, REMOVED, CHANGED };
  Kind kind = Kind::CHANGED;
  SoundServerEndpoint endpoint;  // for a removal: the endpoint as it was last seen
  QString device_name;           // the name the audio library lists the endpoint under
};

// Watches the sound server's endpoints through its own change events. A
// removal is reported only when the server says the endpoint is gone.
class SoundServerMonitor {
 public:
  using ChangeCallback = std::function<void(const SoundServerChange &)>;

  virtual ~SoundServerMonitor() = default;

  // Connects and reports changes from a thread of its own, where |callback|
  // runs. Returns false when no sound server answered; the monitor then keeps
  // trying in the background and reports what it finds once connected.
  virtual bool start(ChangeCallback callback) = 0;
  virtual void stop() = 0;
  virtual bool is_connected() const = 0;
  // The endpoints as last reported (monitor sources left out).
  virtual std::vector<SoundServerEndpoint> current_endpoints() const = 0;
};

// The monitor for the platform this program was built for.
std::unique_ptr<SoundServerMonitor> create_sound_server_monitor();

}  // namespace ondrel
