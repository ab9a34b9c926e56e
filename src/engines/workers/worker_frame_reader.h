#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrel {

// One reply of a worker: its JSON header, and the float32 samples that
// followed it when the header named "payload_bytes".
struct WorkerMessage {
  nlohmann::json header;
  std::vector<float> samples;

  std::string type() const { return header.value("type", std::string()); }
};

// Cuts a worker's standard output into messages. Bytes arrive in pieces of
// any size; a message is complete once its line and its payload are in.
// Anything that is not the protocol (a line that is not a JSON object, a
// payload size that is negative, unaligned or huge, an endless line) throws
// WorkerProtocolError: a worker that breaks the framing cannot be trusted
// with the next byte either.
class WorkerFrameReader {
 public:
  static constexpr size_t kMaxLineBytes = size_t(16) << 20;
  static constexpr size_t kMaxPayloadBytes = size_t(64) << 20;

  std::vector<WorkerMessage> feed(const char *data, size_t size);
  void reset();
  // Bytes held back for a message not yet complete.
  size_t pending_bytes() const { return buffer_.size() - read_offset_; }

 private:
  std::string buffer_;
  size_t read_offset_ = 0;
  std::optional<nlohmann::json> header_;  // waiting for its payload
  size_t payload_bytes_ = 0;
};

}  // namespace ondrel
