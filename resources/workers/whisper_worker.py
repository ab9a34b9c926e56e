"""Runs the user's Whisper package ("openai-whisper") for Ondrel.

"probe" tells whether the package imports; "transcribe" loads the weights
file once per worker and transcribes one recording. Whisper decodes audio
with the FFmpeg program, which Ondrel puts on the search path.
"""

import os

from ondrel_worker_protocol import WorkerError, log, serve

state = {"path": None, "model": None}


def _whisper():
    try:
        import whisper
    except ImportError as exc:
        raise WorkerError("missing_package", "cannot import whisper: %s" % exc)
    return whisper


def probe(request, channel):
    whisper = _whisper()
    return {"version": str(getattr(whisper, "__version__", ""))}


def transcribe(request, channel):
    whisper = _whisper()
    model_file = request["model"]
    if not os.path.isfile(model_file):
        raise WorkerError("not_found", "Whisper model not found: %s" % model_file)
    if not os.path.isfile(request["audio"]):
        raise WorkerError("not_found", "Recording not found: %s" % request["audio"])
    if state["path"] != model_file:
        log("Loading Whisper weights %s" % model_file)
        state["model"] = whisper.load_model(model_file)
        state["path"] = model_file
    result = state["model"].transcribe(request["audio"], language=request.get("language") or None,
                                       word_timestamps=bool(request.get("word_timestamps", False)),
                                       temperature=float(request.get("temperature", 0.0)))
    return {"text": str(result.get("text", "")), "language": str(result.get("language") or "")}


if __name__ == "__main__":
    serve("whisper", {"probe": probe, "transcribe": transcribe})
