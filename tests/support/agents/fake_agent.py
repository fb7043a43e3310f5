"""Shared parts of the fake `claude` and `codex` programs.

A test points FAKE_AGENT_DIR at a folder holding `scenario.json` (what the fakes answer) and receives
`calls.jsonl` there: one JSON line per event, each with the program's pid.
"""

import json
import os
import sys
import time


def folder():
    return os.environ["FAKE_AGENT_DIR"]


def scenario():
    path = os.path.join(folder(), "scenario.json")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def log(entry):
    entry = dict(entry, pid=os.getpid())
    line = json.dumps(entry) + "\n"
    with open(os.path.join(folder(), "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(line)


def log_start(program):
    log({
        "program": program,
        "argv": sys.argv[1:],
        "cwd": os.getcwd(),
        "env": sorted(os.environ.keys()),
    })


def emit(text):
    sys.stdout.buffer.write(text.encode("utf-8"))
    sys.stdout.buffer.flush()


def emit_error(text):
    sys.stderr.buffer.write(text.encode("utf-8"))
    sys.stderr.buffer.flush()


def wait_for(name):
    path = os.path.join(folder(), name)
    end = time.monotonic() + 60
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.02)


def hang():
    time.sleep(3600)
