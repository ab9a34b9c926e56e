/*
 * Keeps a per-thread pointer to the sink of the innermost live ScopedAudioPieceSink; scopes nest,
 * and each one restores the pointer that was set before it.
 */
#include "engines/tts/tts_runtime.h"

namespace ondrel {
namespace {

thread_local const AudioPieceSink *t_audio_piece_sink = nullptr;

}  // namespace

const AudioPieceSink *current_audio_piece_sink() { return t_audio_piece_sink; }

ScopedAudioPieceSink::ScopedAudioPieceSink(AudioPieceSink sink) : sink_(std::move(sink)), previous_(t_audio_piece_sink) {
  t_audio_piece_sink = sink_ ? &sink_ : nullptr;
}

ScopedAudioPieceSink::~ScopedAudioPieceSink() { t_audio_piece_sink = previous_; }

}  // namespace ondrel
