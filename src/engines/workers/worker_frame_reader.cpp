/*
 * Splits a worker's standard output into messages. Each message is one newline-terminated JSON
 * object, optionally followed by exactly payload_bytes raw float32 bytes. feed appends to a buffer
 * read through an offset and alternates between parsing a header line and waiting for that
 * header's payload. It returns every message completed so far. reset clears all of this state for
 * a fresh process.
 */
#include "engines/workers/worker_frame_reader.h"

#include <bit>
#include <cstring>

#include <QString>

#include "engines/workers/worker_errors.h"
#include "utils/bounded_json.h"

namespace ondrel {
namespace {

// The workers write little-endian float32 (NumPy "<f4"); samples are copied as they are.
static_assert(std::endian::native == std::endian::little, "worker audio is little-endian float32");

// A missing key means a header-only message. Unsigned and non-negative signed integers are
// accepted; floats and negatives throw. The size must split into whole samples: 4800 bytes gives
// 1200 floats, while 4802 throws.
size_t payload_size_of(const nlohmann::json &header) {
  const auto found = header.find("payload_bytes");
  if (found == header.end()) return 0;
  if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<long long>() >= 0))
    throw WorkerProtocolError(QStringLiteral("The worker sent a reply with an invalid payload size"));
  const auto bytes = found->get<unsigned long long>();
  if (bytes % sizeof(float) != 0 || bytes > WorkerFrameReader::kMaxPayloadBytes)
    throw WorkerProtocolError(QStringLiteral("The worker sent a reply with an invalid payload size (%1 bytes)").arg(bytes));
  return static_cast<size_t>(bytes);
}

}  // namespace

void WorkerFrameReader::reset() {
  buffer_.clear();
  read_offset_ = 0;
  header_.reset();
  payload_bytes_ = 0;
}

std::vector<WorkerMessage> WorkerFrameReader::feed(const char *data, size_t size) {
  buffer_.append(data, size);
  std::vector<WorkerMessage> messages;
  for (;;) {
    if (header_) {
      // While a payload is still arriving, the header stays pending and the next feed resumes
      // here.
      if (buffer_.size() - read_offset_ < payload_bytes_) break;
      WorkerMessage message;
      message.header = std::move(*header_);
      message.samples.resize(payload_bytes_ / sizeof(float));
      if (payload_bytes_ > 0) std::memcpy(message.samples.data(), buffer_.data() + read_offset_, payload_bytes_);
      read_offset_ += payload_bytes_;
      header_.reset();
      messages.push_back(std::move(message));
      continue;
    }
    const size_t end = buffer_.find('\n', read_offset_);
    if (end == std::string::npos) {
      // Only the unterminated tail is measured, so an over-long line is rejected before its
      // newline ever arrives.
      if (buffer_.size() - read_offset_ > kMaxLineBytes)
        throw WorkerProtocolError(QStringLiteral("The worker sent a reply line longer than %1 bytes").arg(kMaxLineBytes));
      break;
    }
    const std::string_view line(buffer_.data() + read_offset_, end - read_offset_);
    read_offset_ = end + 1;
    // Blank lines, including a lone "\r", are skipped.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // A reply is a flat header: one nested deeper than any file the program
    // reads is no reply, and building it would cost a deep recursion.
    if (json_nesting_depth(line.data(), line.size()) > MAX_JSON_NESTING)
      throw WorkerProtocolError(
          QStringLiteral("The worker sent a reply nested more than %1 levels deep").arg(MAX_JSON_NESTING));
    // With exceptions disabled, bad input yields a discarded value instead of throwing.
    nlohmann::json header = nlohmann::json::parse(line, nullptr, false);
    if (header.is_discarded() || !header.is_object()) {
      // Only the first 80 bytes are quoted, to keep the message short.
      std::string shown(line.substr(0, 80));
      throw WorkerProtocolError(QStringLiteral("The worker sent a reply that is not JSON: %1").arg(QString::fromUtf8(shown.c_str())));
    }
    payload_bytes_ = payload_size_of(header);
    header_ = std::move(header);
  }
  // Drop what has been read, now and then, so the buffer does not grow forever.
  if (read_offset_ > 0 && (read_offset_ == buffer_.size() || read_offset_ > (size_t(1) << 20))) {
    buffer_.erase(0, read_offset_);
    read_offset_ = 0;
  }
  return messages;
}

}  // namespace ondrel
