"""Runs the user's Qwen3-TTS package ("qwen-tts") for Ondrel.

One model per worker: Ondrel sends "load" first, then generation and
clone-prompt requests. Voice clone prompts travel as plain numbers in both
directions; Ondrel itself reads and writes "embedding.pt".
"""

import importlib.util
import os
import sys
import zlib

from ondrel_worker_protocol import WorkerError, log, serve

state = {"model": None, "device": "cpu", "torch": None}


def _torch():
    """The tensor library when the package brought it in; None otherwise (CPU, float32)."""
    return sys.modules.get("torch")


def _choose_device(requested, torch):
    if not requested.startswith("cuda"):
        return "cpu"
    if torch is not None and torch.cuda.is_available():
        return requested
    log("CUDA is not available to PyTorch here; the model runs on the processor")
    return "cpu"


def _choose_dtype(requested, device, torch):
    # Half precision is for the graphics card; on the processor float32 is both faster and safe.
    name = requested if device.startswith("cuda") else "float32"
    if name not in ("bfloat16", "float16", "float32"):
        name = "bfloat16"
    return getattr(torch, name) if torch is not None else name


def load(request, channel):
    model_path = request["model"]
    try:
        from qwen_tts import Qwen3TTSModel
    except ImportError as exc:
        raise WorkerError("missing_package", "cannot import qwen_tts: %s" % exc)
    looks_local = os.path.isabs(model_path) or model_path.startswith(".")
    if looks_local and not os.path.isdir(model_path):
        raise WorkerError("not_found", "Model folder not found: %s" % model_path)
    torch = _torch()
    device = _choose_device(request.get("device", "cpu"), torch)
    dtype = _choose_dtype(request.get("dtype", "bfloat16"), device, torch)
    options = {"device_map": device, "dtype": dtype}
    if device.startswith("cuda") and request.get("attention") == "flash_attention_2" \
            and importlib.util.find_spec("flash_attn") is not None:
        options["attn_implementation"] = "flash_attention_2"
    log("Loading %s on %s (%s)" % (model_path, device, dtype if isinstance(dtype, str) else str(dtype)))
    state["model"] = Qwen3TTSModel.from_pretrained(model_path, **options)
    state["device"] = device
    if device.startswith("cuda") and torch is not None:
        try:
            torch.backends.cuda.matmul.allow_tf32 = True
        except Exception:  # noqa: BLE001 - an optimisation only
            pass
    return {"device": device}


def _model():
    if state["model"] is None:
        raise WorkerError("bad_request", "No model is loaded in the worker")
    return state["model"]


def _send_first_waveform(request, channel, result):
    wavs, sample_rate = result
    if isinstance(wavs, (list, tuple)):
        if not wavs:
            raise WorkerError("error", "The model returned no audio")
        wave = wavs[0]
    else:
        wave = wavs
    samples, chunks = channel.send_audio(request["id"], wave, sample_rate)
    return {"sample_rate": int(sample_rate), "samples": samples, "chunks": chunks}


def generate_custom_voice(request, channel):
    result = _model().generate_custom_voice(text=request["text"], speaker=request["speaker"],
                                            language=request["language"], instruct=request.get("instruct"))
    return _send_first_waveform(request, channel, result)


def _seed_variant(description, variant):
    # The same description and variant give the same voice in every run.
    seed = (zlib.crc32(description.encode("utf-8")) + 7919 * int(variant)) & 0x7FFFFFFF
    import random
    random.seed(seed)
    try:
        import numpy
        numpy.random.seed(seed)
    except ImportError:
        pass
    torch = _torch()
    if torch is not None:
        torch.manual_seed(seed)


def generate_voice_design(request, channel):
    _seed_variant(request["instruct"], request.get("variant", 0))
    result = _model().generate_voice_design(text=request["text"], instruct=request["instruct"],
                                            language=request["language"])
    return _send_first_waveform(request, channel, result)


def _prompt_item(prompt):
    """Ondrel's numbers -> the package's VoiceClonePromptItem, on the model's device."""
    import numpy as np
    from qwen_tts.inference.qwen3_tts_model import VoiceClonePromptItem

    torch = _torch()
    codes = prompt.get("ref_code")
    embedding = prompt["ref_spk_embedding"]
    shape = prompt.get("ref_code_shape")
    if torch is not None:
        ref_code = None if not codes else torch.tensor(codes, dtype=torch.long)
        ref_spk_embedding = torch.tensor(embedding, dtype=torch.float32)
        if state["device"] != "cpu":
            ref_spk_embedding = ref_spk_embedding.to(state["device"])
            ref_code = None if ref_code is None else ref_code.to(state["device"])
    else:
        ref_code = None if not codes else np.asarray(codes, dtype=np.int64)
        ref_spk_embedding = np.asarray(embedding, dtype=np.float32)
    if ref_code is not None and shape:
        ref_code = ref_code.reshape(tuple(shape))
    ref_text = prompt.get("ref_text") or None
    return VoiceClonePromptItem(ref_code=ref_code, ref_spk_embedding=ref_spk_embedding,
                                x_vector_only_mode=bool(prompt.get("x_vector_only_mode", False)),
                                icl_mode=bool(prompt.get("icl_mode", True)) and ref_text is not None,
                                ref_text=ref_text)


def generate_voice_clone(request, channel):
    model = _model()
    if request.get("prompt") is not None:
        result = model.generate_voice_clone(text=request["text"], language=request["language"],
                                            voice_clone_prompt=[_prompt_item(request["prompt"])])
    else:
        if not os.path.isfile(request["ref_audio"]):
            raise WorkerError("not_found", "Reference audio file not found: %s" % request["ref_audio"])
        result = model.generate_voice_clone(text=request["text"], language=request["language"],
                                            ref_audio=request["ref_audio"], ref_text=request.get("ref_text") or None,
                                            x_vector_only_mode=bool(request.get("x_vector_only_mode")))
    return _send_first_waveform(request, channel, result)


def _numbers(value):
    """A tensor, array or list as (flat list, shape); (None, None) for nothing."""
    if value is None:
        return None, None
    if hasattr(value, "detach"):
        value = value.detach().cpu()
        if value.is_floating_point():
            value = value.float()
        value = value.numpy()
    import numpy as np
    array = np.asarray(value)
    return array.reshape(-1).tolist(), list(array.shape)


def _field(item, name, default=None):
    if isinstance(item, dict):
        return item.get(name, default)
    return getattr(item, name, default)


def create_voice_clone_prompt(request, channel):
    if not os.path.isfile(request["ref_audio"]):
        raise WorkerError("not_found", "Reference audio not found: %s" % request["ref_audio"])
    ref_text = request.get("ref_text") or None
    items = _model().create_voice_clone_prompt(ref_audio=request["ref_audio"], ref_text=ref_text,
                                               x_vector_only_mode=ref_text is None)
    if isinstance(items, (list, tuple)):
        if not items:
            raise WorkerError("error", "Unexpected empty list from create_voice_clone_prompt")
        item = items[0]
    else:
        item = items
    embedding, _ = _numbers(_field(item, "ref_spk_embedding"))
    if not embedding:
        raise WorkerError("error", "Voice clone prompt creation returned None")
    codes, shape = _numbers(_field(item, "ref_code"))
    text = _field(item, "ref_text") or ""
    return {"prompt": {"ref_code": [int(c) for c in codes] if codes else None, "ref_code_shape": shape,
                       "ref_spk_embedding": [float(v) for v in embedding],
                       "x_vector_only_mode": bool(_field(item, "x_vector_only_mode", False)),
                       "icl_mode": bool(_field(item, "icl_mode", True)) and bool(text), "ref_text": text}}


if __name__ == "__main__":
    serve("qwen_tts", {
        "load": load,
        "generate_custom_voice": generate_custom_voice,
        "generate_voice_design": generate_voice_design,
        "generate_voice_clone": generate_voice_clone,
        "create_voice_clone_prompt": create_voice_clone_prompt,
    })
