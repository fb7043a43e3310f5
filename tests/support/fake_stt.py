#!/usr/bin/python3
"""A scripted stand-in for varnel-stt: it speaks the helper's JSON-lines protocol on its standard streams and
fails on demand. Its "transcript" is the session's audio bytes read as UTF-8 text (trimmed), so a test can push
words and read them back, unless VARNEL_FAKE_STT_TEXT gives a fixed one.

Steered by environment variables (all optional):
  VARNEL_FAKE_STT_LOAD       how each start loads, a comma-separated list: the n-th start of the helper
                             uses the n-th word, the last word repeats (start counting needs
                             VARNEL_FAKE_STT_DIR). Words:
                               ready  the progress lines, then ready (the default)
                               fail   an error "model load failed: fake model missing", then exit code 1
                               never  the progress lines, then stays loading (still reads its input)
                               exit:N exit at once with code N
                               kill   SIGKILL itself at once
  VARNEL_FAKE_STT_PROGRESS   a JSON array of progress objects written before ready, "t" added to each
                             (default [{"phase":"preparing"}])
  VARNEL_FAKE_STT_LOAD_MS    pause before ready, in milliseconds
  VARNEL_FAKE_STT_MODEL      the model name of ready (default "fake-en-us")
  VARNEL_FAKE_STT_TEXT       the final text of every session, instead of its audio read as text
  VARNEL_FAKE_STT_FINAL_MS   pause before the final (a slow final), a comma-separated list: the n-th session
                             of this start uses the n-th value, the last value repeats
  VARNEL_FAKE_STT_ON         faults, a comma-separated list of WHEN:WHAT, where WHEN is start, audio (the
                             first audio of a session) or end, and WHAT is one of
                               crash  exit with code 3
                               kill   SIGKILL itself
                               hang   stop reading and writing for good (the input backs up)
                               mute   go on reading but never answer the end
                               error  an error for the session: "process failed: fake" at audio,
                                      "finish failed: fake" instead of the final at end
                               bare   an error without id: "fake trouble"
                               long   a line of 65536 bytes of "x" (then carries on)
  VARNEL_FAKE_STT_GARBAGE    when set, every event comes after a few lines the server must discard, and
                             finals end with CR LF, with their keys in another order and an "ms" key
  VARNEL_FAKE_STT_SWITCH     a file that, once it exists, is read at every end as a JSON object: its "on" takes
                             the place of VARNEL_FAKE_STT_ON's faults and its "text" (when given) that of
                             VARNEL_FAKE_STT_TEXT, so a test can change how the helper hears while it runs
  VARNEL_FAKE_STT_STDERR     text written to standard error at start
  VARNEL_FAKE_STT_DIR        a folder where the helper counts its starts ("starts"), leaves its process id
                             ("pid") and appends every request line it reads, prefixed by its start number
                             and a space ("input.log")
"""

import base64
import json
import os
import signal
import sys
import time

env = os.environ
state_dir = env.get("VARNEL_FAKE_STT_DIR")
out = sys.stdout


def start_number():
    if not state_dir:
        return 1
    path = os.path.join(state_dir, "starts")
    try:
        with open(path) as f:
            n = int(f.read().strip() or "0") + 1
    except FileNotFoundError:
        n = 1
    with open(path, "w") as f:
        f.write(str(n))
    return n


run = start_number()
if state_dir:
    with open(os.path.join(state_dir, "pid"), "w") as f:
        f.write(str(os.getpid()))
loads = env.get("VARNEL_FAKE_STT_LOAD", "ready").split(",")
load = loads[min(run, len(loads)) - 1].strip()


def read_faults(text):
    found = {}
    for item in filter(None, text.split(",")):
        when, _, what = item.partition(":")
        found[when.strip()] = what.strip()
    return found


faults = read_faults(env.get("VARNEL_FAKE_STT_ON", ""))
fixed_text = env.get("VARNEL_FAKE_STT_TEXT")


def switch():
    """Takes up what the switch file says, once a test has written it."""
    global faults, fixed_text
    path = env.get("VARNEL_FAKE_STT_SWITCH")
    if not path or not os.path.exists(path):
        return
    with open(path) as f:
        said = json.load(f)
    faults = read_faults(said.get("on", ""))
    fixed_text = said.get("text")

garbage = bool(env.get("VARNEL_FAKE_STT_GARBAGE"))
final_delays = [int(ms) for ms in env.get("VARNEL_FAKE_STT_FINAL_MS", "0").split(",")]
sessions = 0

JUNK = [
    "not json at all",
    "[1,2,3]",
    '{"t":"start","id":"x"}',
    '{"t":"ready"}',
    '{"t":"progress","totalBytes":"12"}',
    '{"t":"final","id":7,"text":"x"}',
]


def write_raw(text):
    out.write(text)
    out.flush()


def emit(obj):
    if garbage:
        write_raw("\n".join(JUNK) + "\n")
    if garbage and obj.get("t") == "final":
        reordered = {"ms": 5, "text": obj["text"], "id": obj["id"], "t": "final"}
        write_raw(json.dumps(reordered) + "\r\n")
    else:
        write_raw(json.dumps(obj, separators=(",", ":")) + "\n")


def hang():
    while True:
        time.sleep(3600)


def fault(when, session_id):
    what = faults.get(when)
    if what is None:
        return False
    if what == "crash":
        sys.exit(3)
    if what == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    if what == "hang":
        hang()
    if what == "bare":
        emit({"t": "error", "message": "fake trouble"})
        return False
    if what == "long":
        write_raw("x" * 65536 + "\n")
        return False
    if what == "error" and when == "audio":
        emit({"t": "error", "id": session_id, "message": "process failed: fake"})
        return False
    if what == "error" and when == "end":
        emit({"t": "error", "id": session_id, "message": "finish failed: fake"})
        return True
    if what == "mute" and when == "end":
        return True
    return False


if env.get("VARNEL_FAKE_STT_STDERR"):
    sys.stderr.write(env["VARNEL_FAKE_STT_STDERR"])
    sys.stderr.flush()

if load.startswith("exit:"):
    sys.exit(int(load[5:]))
if load == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
if load == "fail":
    emit({"t": "error", "message": "model load failed: fake model missing"})
    sys.exit(1)
for progress in json.loads(env.get("VARNEL_FAKE_STT_PROGRESS", '[{"phase":"preparing"}]')):
    emit(dict({"t": "progress"}, **progress))
if load == "ready":
    time.sleep(int(env.get("VARNEL_FAKE_STT_LOAD_MS", "0")) / 1000)
    emit({"t": "ready", "model": env.get("VARNEL_FAKE_STT_MODEL", "fake-en-us")})

active = None
audio = b""
heard_audio = False
last_partial = None
log = open(os.path.join(state_dir, "input.log"), "a") if state_dir else None

for raw in sys.stdin.buffer:
    if log:
        log.write(f"{run} {raw.decode('utf-8', 'replace')}")
        log.flush()
    try:
        request = json.loads(raw)
        kind = request["t"]
    except (ValueError, KeyError, TypeError):
        continue
    if kind == "start":
        active, audio, heard_audio, last_partial = request.get("id"), b"", False, None
        sessions += 1
        fault("start", active)
    elif kind == "audio" and request.get("id") == active and active is not None:
        first = not heard_audio
        heard_audio = True
        audio += base64.b64decode(request.get("pcm", ""))
        if first:
            fault("audio", active)
        text = audio.decode("utf-8", "replace").strip()
        if text != last_partial:
            last_partial = text
            emit({"t": "partial", "id": active, "text": text})
    elif kind == "end" and request.get("id") == active and active is not None:
        session, active = active, None
        switch()
        if fault("end", session):
            continue
        time.sleep(final_delays[min(sessions, len(final_delays)) - 1] / 1000)
        text = fixed_text if fixed_text is not None else audio.decode("utf-8", "replace").strip()
        emit({"t": "final", "id": session, "text": text})
