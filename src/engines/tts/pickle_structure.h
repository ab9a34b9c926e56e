#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ondrel {

// What a pickle program in a voice prompt file may build. A prompt is a
// dictionary of a few tensors and texts, nested a handful of levels deep;
// these bounds leave ample room for extra keys other tools add.
struct PickleLimits {
  int max_nesting = 64;             // containers inside containers
  size_t max_stack = 100000;        // values waiting on the unpickler's stack
  size_t max_memo = 100000;         // remembered values
  size_t max_instructions = 2000000;
};

// Walks the opcodes of a pickle program without building anything and checks
// that it builds a bounded, acyclic value: every container nested at most
// |max_nesting| deep, no container changed after it was placed inside
// another (which is how a cycle is made), no unknown opcode, no read past the
// end. Throws std::runtime_error naming the first problem. Loading a value
// that passes is safe for a recursive consumer.
void check_pickle_structure(const uint8_t *data, size_t size, const PickleLimits &limits = {});

// The size in bytes of the record that holds the storage named |key| in a
// prompt archive, or nullopt when there is none.
using StorageRecordSize = std::function<std::optional<uint64_t>(const std::string &key)>;

// The same check for a pickle whose tensors will be built: every storage it
// names must exist in |record_size| and hold the elements it promises, and
// every tensor's offset, sizes and strides must stay inside its storage (no
// negative value, no product that overflows). Only the globals a saved
// prompt uses are accepted. Throws std::runtime_error naming the lie.
void check_prompt_pickle(const uint8_t *data, size_t size, const StorageRecordSize &record_size,
                         const PickleLimits &limits = {});

}  // namespace ondrel
