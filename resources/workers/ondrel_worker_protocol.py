"""The worker side of Ondrel's engine protocol.

Ondrel starts a worker script with the user's Python interpreter and talks to
it over standard input and output:

- requests come in as one JSON object per line: {"id": 7, "op": "...", ...};
- every reply is one JSON line, and a reply that carries audio names the size
  of the raw little-endian float32 samples that follow it ("payload_bytes");
- a request ends with exactly one reply of type "result" or "error"; audio
  comes before it as "audio" replies numbered from 0 ("seq"), and while it
  runs the worker says {"type": "working"} every few seconds, so that Ondrel
  can tell a long model load from a worker that hangs;
- {"op": "shutdown"} or the end of standard input ends the worker at once,
  even in the middle of a request;
- standard error is Ondrel's log: packages may print there freely. Anything a
  package prints to standard output is moved to standard error too, so it can
  never corrupt the replies.
"""

import json
import os
import queue
import sys
import threading
import traceback

PROTOCOL_VERSION = 1
# Half a second of 24 kHz audio per "audio" reply: the first part of a long
# waveform reaches Ondrel without waiting for the whole of it.
AUDIO_CHUNK_SAMPLES = 12000
# Well inside the silence Ondrel allows a request before it gives up.
WORKING_INTERVAL_SECONDS = 5.0


class WorkerError(Exception):
    """A failure with a kind Ondrel turns into advice for the user."""

    def __init__(self, kind, message):
        super().__init__(message)
        self.kind = kind


def log(message):
    sys.stderr.write(message.rstrip("\n") + "\n")
    sys.stderr.flush()


def classify(exc):
    """The kind of an unexpected exception, from its type and text."""
    text = str(exc).lower()
    if isinstance(exc, MemoryError) or "out of memory" in text:
        return "out_of_memory"
    if isinstance(exc, FileNotFoundError):
        return "not_found"
    return "error"


class Channel:
    """Replies to Ondrel on the real standard output, one writer at a time."""

    def __init__(self):
        # Keep the real standard output for replies; point file descriptor 1
        # and sys.stdout at standard error for everyone else.
        self._out = os.fdopen(os.dup(1), "wb", buffering=0)
        os.dup2(2, 1)
        sys.stdout = sys.stderr
        self._lock = threading.Lock()

    def send(self, message, payload=b""):
        if payload:
            message = dict(message, payload_bytes=len(payload))
        line = json.dumps(message, ensure_ascii=False, allow_nan=False).encode("utf-8") + b"\n"
        with self._lock:
            self._out.write(line + payload)

    def send_audio(self, request_id, samples, sample_rate):
        """Sends one waveform as numbered float32 chunks; returns the count of samples."""
        import numpy as np

        wave = np.ascontiguousarray(np.asarray(samples, dtype="<f4").reshape(-1))
        seq = 0
        for start in range(0, len(wave), AUDIO_CHUNK_SAMPLES):
            part = wave[start:start + AUDIO_CHUNK_SAMPLES]
            self.send({"id": request_id, "type": "audio", "seq": seq, "sample_rate": int(sample_rate)},
                      part.tobytes())
            seq += 1
        return len(wave), seq


def _read_requests(requests):
    for raw in sys.stdin.buffer:
        try:
            request = json.loads(raw.decode("utf-8"))
        except ValueError:
            log("Ignoring an unreadable request line")
            continue
        if not isinstance(request, dict):
            continue
        if request.get("op") == "shutdown":
            break
        requests.put(request)
    # Ondrel asked us to go, or went away itself: nothing is worth finishing.
    sys.stderr.flush()
    os._exit(0)


def _keep_saying_working(channel, request_id, done):
    """While a request runs (a model load can take minutes), says so now and
    then: Ondrel gives up on a worker that stays silent."""
    while not done.wait(WORKING_INTERVAL_SECONDS):
        channel.send({"id": request_id, "type": "working"})


def serve(name, handlers):
    """Answers requests with |handlers| (op -> function(request, channel) -> dict)."""
    handlers = dict(handlers)
    handlers.setdefault("ping", lambda request, channel: {})
    channel = Channel()
    requests = queue.Queue()
    threading.Thread(target=_read_requests, args=(requests,), name="requests", daemon=True).start()
    channel.send({"type": "ready", "protocol": PROTOCOL_VERSION, "worker": name,
                  "python": sys.version.split()[0]})
    while True:
        request = requests.get()
        request_id = request.get("id")
        handler = handlers.get(request.get("op"))
        done = threading.Event()
        threading.Thread(target=_keep_saying_working, args=(channel, request_id, done),
                         name="working", daemon=True).start()
        try:
            if handler is None:
                raise WorkerError("bad_request", "Unknown request '%s'" % request.get("op"))
            result = handler(request, channel) or {}
            done.set()
            channel.send(dict(result, id=request_id, type="result"))
        except WorkerError as exc:
            done.set()
            channel.send({"id": request_id, "type": "error", "kind": exc.kind, "message": str(exc)})
        except BaseException as exc:  # noqa: B902 - every failure is a reply, never a dead worker
            done.set()
            log(traceback.format_exc())
            channel.send({"id": request_id, "type": "error", "kind": classify(exc),
                          "message": "%s: %s" % (type(exc).__name__, exc)})
