#pragma once

// The PocketSphinx decoder lives in its own library, opened on the first
// transcription: PocketSphinx brings a numeric library whose thread pool
// starts with the process that loads it, and most runs never transcribe.
// The library uses the core's own classes; it is opened only by the core.

#include <QString>

#include "engines/recognition/speech_recognizer.h"

// Creates a decoder for the model in |model_folder| (the caller owns it).
extern "C" __attribute__((visibility("default"))) ondrel::SpeechRecognizer *ondrel_pocketsphinx_create(
    const QString &model_folder);
using ondrel_pocketsphinx_create_fn = ondrel::SpeechRecognizer *(*)(const QString &);
