#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

namespace ondrel {

// Why the bytes of a voice prompt file ("embedding.pt", a zip archive whose
// "data.pkl" builds the prompt) could never be read, or empty when they may
// be. Checks what can be judged without the tensor library: the archive's
// directory and records lie inside the file, and the pickle builds only
// tensors that fit the records it names. Values that need the tensor library
// (the embedding's length, its numbers) are judged when the voice is used.
std::string prompt_archive_problem(const uint8_t *data, size_t size);

// The same for a file on disk (not read when it is not a regular file or is
// larger than any prompt).
QString prompt_file_problem(const QString &path);

}  // namespace ondrel
