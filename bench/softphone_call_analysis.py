#!/usr/bin/python3
"""What the far end of a softphone call heard: the program's speech and the
user's microphone under it.

  softphone_call_analysis.py keyed   OUT.wav SECONDS         writes the keyed signal
  softphone_call_analysis.py speech  RECORDING.wav FOLDER        each sentence's speech band alone
  softphone_call_analysis.py analyse RECORDING.wav KEYED.wav [--transcript FILE --sentences FILE]

The keyed signal is noise between 13 and 18 kHz, above everything the speech
engines make, so it can be followed through the speech mixed on top of it.
Each 20 ms slice of the recording's high band is matched against the keyed
signal near where the previous slice matched; a slice that matches nowhere is
missing, and a jump between two good slices is microphone skipped (lost) or
fallen back (silence inserted or heard twice). The speech is found in the
recording's speech band (100 Hz - 4 kHz), where the keyed signal has nothing.
"""
import argparse
import re
import sys
import wave

import numpy as np

RATE = 48000
SLICE_MS = 20.0
SEARCH_MS = 50.0   # how far from the expected place a slice is looked for first
WIDE_MS = 3000.0   # and then, before it counts as missing
GOOD = 0.8         # correlation of a slice that carries the microphone


def read_wav(path):
    with wave.open(path, "rb") as f:
        if f.getsampwidth() != 2:
            sys.exit(f"{path}: only 16-bit WAV is read")
        rate, channels = f.getframerate(), f.getnchannels()
        data = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    return data, rate


def write_wav(path, samples, rate):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.tobytes())


def band(samples, rate, low_hz, high_hz):
    spectrum = np.fft.rfft(samples)
    freqs = np.fft.rfftfreq(len(samples), 1.0 / rate)
    spectrum[(freqs < low_hz) | (freqs > high_hz)] = 0.0
    return np.fft.irfft(spectrum, len(samples))


def make_keyed(seconds, amplitude=0.1, seed=7):
    rng = np.random.default_rng(seed)
    noise = band(rng.standard_normal(int(seconds * RATE)), RATE, 13000.0, 18000.0)
    return noise * (amplitude / np.max(np.abs(noise)))


def speech_segments(samples, rate, threshold_db=-45.0, join_ms=600.0, shortest_ms=300.0):
    """(start, end) in seconds of the speech in the speech band."""
    speech = band(samples, rate, 100.0, 4000.0)
    frame = int(rate * 0.02)
    frames = len(speech) // frame
    rms = np.sqrt(np.mean(speech[: frames * frame].reshape(frames, frame) ** 2, axis=1) + 1e-20)
    loud = 20.0 * np.log10(rms) > threshold_db
    segments, start, quiet = [], None, 0
    join = int(join_ms / 20.0)
    for i, on in enumerate(loud):
        if on:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet > join:
                segments.append((start, i - quiet + 1))
                start, quiet = None, 0
    if start is not None:
        segments.append((start, frames - quiet))
    out = []
    for a, b in segments:
        if (b - a) * 20.0 >= shortest_ms:
            level = 20.0 * np.log10(np.sqrt(np.mean(speech[a * frame:b * frame] ** 2)) + 1e-20)
            out.append((a * 0.02, b * 0.02, level))
    return out


def normalised_match(piece, reference, start, end):
    """Best place of |piece| in reference[start:end] and its normalised correlation."""
    window = reference[start:end]
    n = len(piece)
    if len(window) < n:
        return None, 0.0
    size = 1 << int(np.ceil(np.log2(len(window) + n)))
    corr = np.fft.irfft(np.fft.rfft(window, size) * np.conj(np.fft.rfft(piece, size)), size)[: len(window) - n + 1]
    energy = np.concatenate(([0.0], np.cumsum(window ** 2)))
    local = energy[n:] - energy[:-n]
    norm = np.sqrt(np.maximum(local, 1e-20) * np.sum(piece ** 2))
    score = corr / norm
    score[local < 1e-12] = 0.0
    best = int(np.argmax(score))
    return start + best, float(score[best])


def follow(reference, recording, rate, good=GOOD):
    """Per slice: (recording index, reference index or None, correlation)."""
    n = int(rate * SLICE_MS / 1000.0)
    search = int(rate * SEARCH_MS / 1000.0)
    wide = int(rate * WIDE_MS / 1000.0)
    matches, expected, misses = [], None, 0
    for i in range(0, len(recording) - n + 1, n):
        piece = recording[i:i + n]
        if np.sqrt(np.mean(piece ** 2)) < 1e-4:  # nothing above -80 dBFS: silence
            matches.append((i, None, 0.0))
            misses += 1
            if expected is not None:
                expected += n
            continue
        if expected is None:
            if misses % 10:  # a search of the whole reference takes seconds: not on every slice
                matches.append((i, None, 0.0))
                misses += 1
                continue
            at, score = normalised_match(piece, reference, 0, len(reference))
        else:
            at, score = normalised_match(piece, reference, max(0, expected - search), min(len(reference), expected + n + search))
            if score < good:  # look further before calling it missing
                far_at, far = normalised_match(piece, reference, max(0, expected - wide), min(len(reference), expected + n + wide))
                if far > score:
                    at, score = far_at, far
        if score >= good:
            matches.append((i, at, score))
            expected, misses = at + n, 0
        else:
            matches.append((i, None, score))
            misses += 1
            if expected is not None:
                expected += n
    return matches


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


def word_errors(reference, heard):
    r, h = words(reference), words(heard)
    d = list(range(len(h) + 1))
    for i in range(1, len(r) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(h) + 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (r[i - 1] != h[j - 1]))
            prev, d[j] = d[j], cur
    return d[len(h)], len(r)


def exact_zero_runs(samples, rate, shortest_ms=5.0):
    zero = samples == 0.0
    runs, start = [], None
    for i, z in enumerate(np.append(zero, False)):
        if z and start is None:
            start = i
        elif not z and start is not None:
            if (i - start) * 1000.0 / rate >= shortest_ms:
                runs.append((start / rate, (i - start) * 1000.0 / rate))
            start = None
    return runs


def analyse(args):
    recording, rate = read_wav(args.recording)
    reference, ref_rate = read_wav(args.keyed)
    if rate != RATE or ref_rate != RATE:
        sys.exit(f"expected {RATE} Hz recordings, got {rate} and {ref_rate}")
    seconds = len(recording) / rate
    print(f"recording: {seconds:.1f} s")

    segments = speech_segments(recording, rate)
    print(f"speech (100 Hz-4 kHz above -45 dBFS): {len(segments)} segment(s)")
    for k, (a, b, level) in enumerate(segments, 1):
        print(f"  sentence {k}: {a:6.2f} - {b:6.2f} s ({b - a:.2f} s), {level:.1f} dBFS")
    if args.transcript and args.sentences:
        heard = [line.strip() for line in open(args.transcript, encoding="utf-8") if line.strip()]
        said = [line.strip() for line in open(args.sentences, encoding="utf-8") if line.strip()]
        if len(heard) == len(said):
            for k, (h, r) in enumerate(zip(heard, said), 1):
                errors, total = word_errors(r, h)
                print(f"  sentence {k} heard as {h!r}: {errors}/{total} word errors")
        else:
            print(f"  the recogniser heard: {' / '.join(heard)!r}")
        errors, total = word_errors(" ".join(said), " ".join(heard))
        print(f"word errors in all: {errors}/{total} = {100.0 * errors / max(total, 1):.1f}%")

    high_ref = band(reference, rate, 12500.0, 20000.0)
    high_rec = band(recording, rate, 12500.0, 20000.0)
    matches = follow(high_ref, high_rec, rate, args.good)
    slice_s = SLICE_MS / 1000.0
    good = [m for m in matches if m[1] is not None]
    if not good:
        print("microphone keyed signal: NOT FOUND in the recording")
        return 1
    first, last = good[0][0], good[-1][0]
    span = [m for m in matches if first <= m[0] <= last]
    print(f"microphone keyed signal: first heard at {first / rate:.2f} s, last at {last / rate:.2f} s "
          f"(followed {len(good)} of {len(span)} slices of {SLICE_MS:.0f} ms)")

    # Gaps: runs of slices without the microphone.
    gaps, run_start = [], None
    for i, m in enumerate(span + [(None, 0, 1.0)]):
        if m[1] is None and run_start is None:
            run_start = i
        elif m[1] is not None and run_start is not None:
            gaps.append((span[run_start][0] / rate, (i - run_start) * SLICE_MS))
            run_start = None
    missing_ms = sum(g[1] for g in gaps)
    longest = max(gaps, key=lambda g: g[1]) if gaps else (0.0, 0.0)

    # Jumps between consecutive good slices: microphone skipped or fallen back.
    lost_ms = repeated_ms = 0.0
    jumps = []
    for (ia, ra, _), (ib, rb, _) in zip(good, good[1:]):
        drift = ((rb - ra) - (ib - ia)) * 1000.0 / rate
        if abs(drift) >= 1.0:
            jumps.append((ib / rate, drift))
            if drift > 0:
                lost_ms += drift
            else:
                repeated_ms -= drift

    # Where a slice lies against the speech: during a sentence, or clear of it.
    def phase(t):
        for k, (a, b, _) in enumerate(segments, 1):
            if a + 0.1 <= t <= b - 0.1:
                return f"during {k}"
        for k, (a, b, _) in enumerate(segments, 1):
            if a - 0.3 < t < b + 0.3:
                return "edge"
        before = [k for k, (a, b, _) in enumerate(segments, 1) if t >= b]
        return "before 1" if not before else f"after {before[-1]}"

    lag_by_phase, missing_by_phase = {}, {}
    for i, ref_i, _ in span:
        p = phase(i / rate)
        if ref_i is None:
            missing_by_phase[p] = missing_by_phase.get(p, 0.0) + SLICE_MS
        else:
            lag_by_phase.setdefault(p, []).append((i - ref_i) * 1000.0 / rate)

    print(f"  missing: {missing_ms:.0f} ms in all, {len(gaps)} gap(s), longest {longest[1]:.0f} ms"
          + (f" at {longest[0]:.2f} s" if gaps else ""))
    print(f"  skipped (lost) {lost_ms:.1f} ms, fallen back (inserted/repeated) {repeated_ms:.1f} ms, "
          f"{len(jumps)} jump(s)")
    for t, d in jumps[:12]:
        print(f"    jump at {t:6.2f} s: {'+' if d > 0 else ''}{d:.1f} ms ({phase(t)})")
    if len(jumps) > 12:
        print(f"    ... {len(jumps) - 12} more")
    base = None
    order = ["before 1"] + [x for k in range(1, len(segments) + 1) for x in (f"during {k}", f"after {k}")]
    print("  by phase (delay relative to the first phase, missing time):")
    for p in order + ["edge"]:
        lags = lag_by_phase.get(p, [])
        miss = missing_by_phase.get(p, 0.0)
        if not lags and not miss:
            continue
        median = float(np.median(lags)) if lags else float("nan")
        if base is None and lags:
            base = median
        spread = (float(np.percentile(lags, 95) - np.percentile(lags, 5)) if lags else float("nan"))
        print(f"    {p:9s}: {len(lags):4d} slices, delay {median - base:+7.1f} ms (5-95% spread {spread:.1f} ms), "
              f"missing {miss:.0f} ms")
    in_speech = [x for p, v in lag_by_phase.items() if p.startswith("during") for x in v]
    outside = [x for p, v in lag_by_phase.items() if p.startswith(("before", "after")) for x in v]
    if in_speech and outside:
        print(f"  delay change, speech minus no speech: {np.median(in_speech) - np.median(outside):+.1f} ms")
    zeros = exact_zero_runs(recording[first:last], rate)
    print(f"  exact-zero runs of 5 ms or more inside the followed span: {len(zeros)}"
          + (f", longest {max(z[1] for z in zeros):.0f} ms" if zeros else ""))
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    keyed = sub.add_parser("keyed")
    keyed.add_argument("out")
    keyed.add_argument("seconds", type=float)
    run = sub.add_parser("analyse")
    run.add_argument("recording")
    run.add_argument("keyed")
    run.add_argument("--transcript")
    run.add_argument("--sentences")
    run.add_argument("--good", type=float, default=GOOD)
    speech = sub.add_parser("speech", help="each sentence's speech band alone, for a recogniser")
    speech.add_argument("recording")
    speech.add_argument("out", help="folder for sentence_1.wav, sentence_2.wav, ...")
    args = parser.parse_args()
    if args.command == "keyed":
        write_wav(args.out, make_keyed(args.seconds), RATE)
        return 0
    if args.command == "speech":
        samples, rate = read_wav(args.recording)
        speech = band(samples, rate, 60.0, 7500.0)
        for k, (a, b, _) in enumerate(speech_segments(samples, rate), 1):
            piece = speech[max(0, int((a - 0.3) * rate)):int((b + 0.3) * rate)]
            write_wav(f"{args.out}/sentence_{k}.wav", piece, rate)
        return 0
    return analyse(args)


if __name__ == "__main__":
    sys.exit(main())
