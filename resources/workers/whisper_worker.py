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


def _blocks_in(weights, prefix):
    numbers = {int(key[len(prefix):].split(".", 1)[0]) for key in weights if key.startswith(prefix)}
    return max(numbers) + 1 if numbers else 0


def _dimensions_of(weights):
    """The model's dimensions read from its weights, for a file that holds the weights alone."""
    tokens = weights["decoder.token_embedding.weight"].shape
    audio_positions = weights["encoder.positional_embedding"].shape
    text_positions = weights["decoder.positional_embedding"].shape
    # Whisper's attention heads are 64 values wide in every size.
    return {"n_mels": int(weights["encoder.conv1.weight"].shape[1]),
            "n_audio_ctx": int(audio_positions[0]), "n_audio_state": int(audio_positions[1]),
            "n_audio_head": int(audio_positions[1]) // 64, "n_audio_layer": _blocks_in(weights, "encoder.blocks."),
            "n_vocab": int(tokens[0]), "n_text_ctx": int(text_positions[0]), "n_text_state": int(tokens[1]),
            "n_text_head": int(tokens[1]) // 64, "n_text_layer": _blocks_in(weights, "decoder.blocks.")}


def _load_model(whisper, model_file):
    """Whisper's own checkpoint holds "dims" and "model_state_dict"; a weight file may also be the
    weight map itself, or that map under "model_state_dict" alone."""
    try:
        return whisper.load_model(model_file, device="cpu")
    except KeyError:
        log("%s is not in Whisper's checkpoint form; reading it as a weight map" % model_file)
    import torch
    from whisper.model import ModelDimensions, Whisper
    checkpoint = torch.load(model_file, map_location="cpu")
    weights = checkpoint.get("model_state_dict", checkpoint) if isinstance(checkpoint, dict) else None
    if not isinstance(weights, dict) or "decoder.token_embedding.weight" not in weights:
        raise WorkerError("bad_model", "%s holds no Whisper weights" % model_file)
    model = Whisper(ModelDimensions(**_dimensions_of(weights)))
    model.load_state_dict(weights)
    return model.to("cpu")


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
        state["model"] = _load_model(whisper, model_file)
        state["path"] = model_file
    result = state["model"].transcribe(request["audio"], language=request.get("language") or None,
                                       word_timestamps=bool(request.get("word_timestamps", False)),
                                       temperature=float(request.get("temperature", 0.0)))
    return {"text": str(result.get("text", "")), "language": str(result.get("language") or "")}


if __name__ == "__main__":
    serve("whisper", {"probe": probe, "transcribe": transcribe})
