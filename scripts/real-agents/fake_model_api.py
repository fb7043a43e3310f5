#!/usr/bin/python3
"""A stand-in for the model providers behind the real `claude` and `codex` command lines, on loopback.

It speaks the Anthropic Messages API (POST /v1/messages) and the OpenAI Responses API (POST /v1/responses),
both streamed as server-sent events. What it answers is decided by a marker in the newest user text:

  [[quota]]  the provider refuses: Anthropic's low credit balance, or OpenAI's quota error
  [[tool]]   Codex first says what it will do and runs a shell command, then answers (Responses only)
  [[slow]]   the answer streams one piece a second for a minute, so that it can be cancelled
  anything else: "Watch: " and an echo of the marker-free text's last line

Every request is appended to the log named by the second argument, one JSON line each.
Usage: fake_model_api.py PORT_FILE LOG_FILE   (it listens on a free port of 127.0.0.1 and writes it there)
"""

import json
import os
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
LOG_PATH = None


def log(entry):
    with LOG_LOCK, open(LOG_PATH, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def texts_of(content):
    """Every text inside a message's content, whatever its shape."""
    if isinstance(content, str):
        return [content]
    found = []
    if isinstance(content, list):
        for part in content:
            if isinstance(part, dict):
                if isinstance(part.get("text"), str):
                    found.append(part["text"])
                elif "content" in part:
                    found.extend(texts_of(part["content"]))
    return found


def last_user_text(messages):
    for message in reversed(messages):
        if isinstance(message, dict) and message.get("role") == "user":
            joined = "\n".join(texts_of(message.get("content")))
            if joined.strip():
                return joined
    return ""


def current_message(text):
    """The message itself, without the digest of earlier exchanges that a new session starts with."""
    return text.rsplit("Current message:", 1)[-1]


def echo_of(text):
    lines = [line.strip() for line in text.splitlines() if line.strip() and not line.startswith("[")]
    last = lines[-1] if lines else "nothing"
    return "Watch: Echo " + last + "\n\nYou said: " + last


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return {}

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def start_events(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def event(self, name, value):
        self.wfile.write(("event: " + name + "\ndata: " + json.dumps(value) + "\n\n").encode())
        self.wfile.flush()

    def do_GET(self):
        log({"method": "GET", "path": self.path})
        if self.path.startswith("/v1/models"):
            self.send_json(200, {"data": [], "object": "list"})
        else:
            self.send_json(404, {"error": {"message": "not here"}})

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        request = self.body()
        path = self.path.split("?")[0]
        turns = request.get("messages", request.get("input", []))
        users = [m for m in turns if isinstance(m, dict) and m.get("role") == "user"] if isinstance(turns, list) else []
        log({"method": "POST", "path": path, "model": request.get("model"), "stream": request.get("stream"),
             "user_messages": len(users), "last_user_text": last_user_text(turns if isinstance(turns, list) else [])})
        try:
            if path.endswith("/messages/count_tokens"):
                self.send_json(200, {"input_tokens": 10})
            elif path.endswith("/messages"):
                self.anthropic(request)
            elif path.endswith("/responses"):
                self.openai(request)
            else:
                self.send_json(404, {"error": {"message": "not here"}})
        except (BrokenPipeError, ConnectionResetError):
            pass

    # ---- Anthropic Messages ----

    def anthropic(self, request):
        text = current_message(last_user_text(request.get("messages", [])))
        model = request.get("model") or "claude-fake"
        if "[[quota]]" in text:
            self.send_json(400, {"type": "error", "error": {
                "type": "invalid_request_error",
                "message": "Your credit balance is too low to access the Anthropic API. Please go to Plans & "
                           "Billing to upgrade or purchase credits."}})
            return
        pieces = self.pieces(text)
        if not request.get("stream"):
            self.send_json(200, {
                "id": "msg_" + uuid.uuid4().hex, "type": "message", "role": "assistant", "model": model,
                "content": [{"type": "text", "text": "".join(pieces)}], "stop_reason": "end_turn",
                "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 5}})
            return
        self.start_events()
        usage = {"input_tokens": 10, "output_tokens": 1, "cache_creation_input_tokens": 0,
                 "cache_read_input_tokens": 0}
        self.event("message_start", {"type": "message_start", "message": {
            "id": "msg_" + uuid.uuid4().hex, "type": "message", "role": "assistant", "model": model,
            "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}})
        self.event("content_block_start", {"type": "content_block_start", "index": 0,
                                           "content_block": {"type": "text", "text": ""}})
        for piece in pieces:
            self.event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                               "delta": {"type": "text_delta", "text": piece}})
            if "[[slow]]" in text:
                time.sleep(1)
        self.event("content_block_stop", {"type": "content_block_stop", "index": 0})
        self.event("message_delta", {"type": "message_delta",
                                     "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                                     "usage": {"output_tokens": 5}})
        self.event("message_stop", {"type": "message_stop"})

    @staticmethod
    def pieces(text):
        answer = echo_of(text.replace("[[slow]]", ""))
        if "[[slow]]" in text:
            return ["Watch: Still going"] + ["."] * 60
        return [answer[:7], answer[7:]]

    # ---- OpenAI Responses ----

    def openai(self, request):
        inputs = request.get("input", [])
        text = current_message(last_user_text(inputs if isinstance(inputs, list) else []))
        model = request.get("model") or "gpt-fake"
        ran_tool = any(isinstance(item, dict) and item.get("type") in ("function_call_output",
                                                                        "custom_tool_call_output")
                       for item in (inputs if isinstance(inputs, list) else []))
        if "[[quota]]" in text:
            self.send_json(429, {"error": {
                "type": "insufficient_quota", "code": "insufficient_quota", "param": None,
                "message": "You exceeded your current quota, please check your plan and billing details."}})
            return
        self.start_events()
        response_id = "resp_" + uuid.uuid4().hex
        self.event("response.created", {"type": "response.created", "response": {
            "id": response_id, "object": "response", "status": "in_progress", "model": model, "output": []}})
        output = []
        if "[[tool]]" in text and not ran_tool:
            output.append(self.message_item("I will look at the folder first.", "commentary"))
            output.append(self.shell_call(request))
        elif "[[slow]]" in text:
            output.append(self.message_item("Watch: Still going" + "." * 60, "final_answer", slow=True))
        elif "[[tool]]" in text:
            output.append(self.message_item("Watch: Listed the folder\n\nThe folder is empty.", "final_answer"))
        else:
            output.append(self.message_item(echo_of(text), "final_answer"))
        self.event("response.completed", {"type": "response.completed", "response": {
            "id": response_id, "object": "response", "status": "completed", "model": model, "output": output,
            "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
                      "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}}})

    def message_item(self, text, phase, slow=False):
        item_id = "msg_" + uuid.uuid4().hex
        item = {"type": "message", "id": item_id, "role": "assistant", "status": "in_progress", "content": [],
                "phase": phase}
        self.event("response.output_item.added", {"type": "response.output_item.added", "item": item})
        pieces = [text[:1]] + [text[i:i + 1] for i in range(1, len(text))] if slow else [text[:7], text[7:]]
        for piece in pieces:
            self.event("response.output_text.delta", {"type": "response.output_text.delta", "item_id": item_id,
                                                      "output_index": 0, "content_index": 0, "delta": piece})
            if slow:
                time.sleep(1)
        done = dict(item, status="completed", content=[{"type": "output_text", "text": text, "annotations": []}])
        self.event("response.output_item.done", {"type": "response.output_item.done", "item": done})
        return done

    def shell_call(self, request):
        names = [tool.get("name") for tool in request.get("tools", []) if isinstance(tool, dict)]
        name = next((n for n in ("exec_command", "shell_command", "shell") if n in names), "shell")
        arguments = {"cmd": "ls"} if name == "exec_command" else (
            {"command": "ls"} if name == "shell_command" else {"command": ["ls"]})
        item = {"type": "function_call", "id": "fc_" + uuid.uuid4().hex, "call_id": "call_" + uuid.uuid4().hex,
                "name": name, "arguments": json.dumps(arguments), "status": "completed"}
        log({"tool_call": name, "tools": names})
        self.event("response.output_item.added", {"type": "response.output_item.added", "item": item})
        self.event("response.output_item.done", {"type": "response.output_item.done", "item": item})
        return item


def main():
    global LOG_PATH  # noqa: PLW0603
    port_file, LOG_PATH = sys.argv[1], sys.argv[2]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


main()
