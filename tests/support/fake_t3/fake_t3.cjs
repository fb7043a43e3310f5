'use strict';
// A T3 Code server on a free loopback port, for the handoff's tests: the MCP endpoint `/mcp` on the reference
// MCP SDK's Streamable HTTP server transport (so the client is tested against an implementation nobody here
// wrote), with the tools `t3_project_list` and `t3_thread_launch` (idempotent on `clientRequestId`), and the
// OAuth routes of a pairing with a one-time code: both metadata documents, dynamic registration, the pairing
// decision and the token endpoint (PKCE S256 checked, each code taken once).
//
// Run as `node fake_t3.cjs` with NODE_PATH naming the folder the SDK is installed in (and FAKE_T3_TLS_CERT and
// FAKE_T3_TLS_KEY for TLS). It prints "listening PORT CONTROL_PORT" when it is ready and ends when the process
// that started it ends. The test drives it over plain HTTP on the control port (never logged):
//   POST /control/code          mints a one-time pairing code: {"code": "ABCD-EFGH-JKLM"}
//   POST /control/token         issues an access token without a pairing: {"token": …}
//   POST /control/fault         {"at": PLACE, …one action…, "times": N (every time when absent)}
//   POST /control/answers       {"mode": "json" | "sse"}: how sessions opened from now on answer requests
//   POST /control/catalog       {"pages": [[TOOL, …], …]}: the tool catalog, one array per page; a TOOL is
//                               "t3_thread_launch", "t3_project_list", {"name": …, "without": [property…]}
//                               or a whole catalog entry {"entry": {…}}; pages after the first are reached by
//                               the cursors "page-2", "page-3", … unless {"cursors": […]} gives them
//   POST /control/projects      {"projects": [{"id", "title", "workspaceRoot"}, …], "page": N}
//   GET  /control/requests      every request as it arrived: method, path, query, headers, body, rpc, and the
//                               status and content type of its answer
//   GET  /control/launches      every task launched (one per clientRequestId)
//   GET  /control/sessions      the MCP sessions still open
//   POST /control/release       lets every request held by a "pause" fault go on
//
// PLACE is a JSON-RPC method ("initialize", "notifications/initialized", "tools/list", "tools/call"), a tool's
// name ("t3_thread_launch", "t3_project_list": a "tools/call" of that tool only), "delete" (the close of a
// session), or an OAuth route: "resource_metadata", "server_metadata", "register",
// "decision", "token". The actions:
//   "set": {PATH: VALUE}, "remove": [PATH]   the real answer changed: of an OAuth route its JSON body, of an
//                                            MCP request the JSON-RPC message ("result.protocolVersion");
//                                            a changed tools/list or tools/call answer is written by the
//                                            double itself, in the session's way, since the SDK refuses to
//                                            send a message that is no longer well formed
//   "session_id": TEXT                       (initialize only) the answer gives this session id
//   "status": N (with "location")            answered with that status and an empty JSON object
//   "drop": true                             the connection closed without an answer, the request read
//   "pause": true                            the request read and held until /control/release, then
//                                            answered as it would have been
//   "reply": {"status", "headers", "body": [PIECE…], "cut": true, "hold": true}
//                                            answered with these bytes: a PIECE is a text (in which "{id}"
//                                            stands for the request's JSON-RPC id and "{prev}" for one less),
//                                            {"base64": …} or {"repeat": TEXT, "count": N}; "cut" breaks the
//                                            connection after the pieces, "hold" keeps it open
//   "redirect": {"host", "state": "wrong"|"twice", "iss": "wrong", "error", "code_bytes", "pad_to",
//                "raw"}                      (decision only) the redirect target T3 answers with, changed
//
// Which switch stands for which failure a client must report:
//   no answer to a request           "drop" at that place
//   no answer in time                "pause" at that place, never released
//   an HTTP status (401, 403, 3xx, 404, 405, 501, 500, …)   "status"
//   a body cut short, too large, not UTF-8, not JSON        "reply" with "cut", a "repeat" piece, a base64
//                                                           piece, a text piece
//   a stream cut short, too large, a bad line, no answer    "reply" with the event-stream content type
//   a session id too long            "session_id"
//   a JSON-RPC error, no result, an unsupported or missing protocol version, "isError", no structured
//   result, a tool catalog that is no array                 "set" / "remove"
//   a repeated cursor, too many pages, a launch tool without one of its properties          the catalog
//   a cursor that is no string                              "set" at "tools/list"
//   a certificate nobody trusts      TLS (FAKE_T3_TLS_CERT, FAKE_T3_TLS_KEY) with the test's own authority
//   a resource, issuer, endpoint, method list or client id T3 should not have given         "set"/"remove"
//   a decision's redirect target to another host, a wrong state or issuer, a declined or bad code
//                                                           "redirect"
//   a token's type, scope or expiry                         "set" at "token"
//   a used or wrong pairing code      no switch: the decision refuses it with 400

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const { Server } = require('@modelcontextprotocol/sdk/server/index.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = require('@modelcontextprotocol/sdk/types.js');

const ALPHABET = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';
const OPERATE_SCOPE = 'orchestration:read orchestration:operate';
const READ_SCOPE = 'orchestration:read';

let origin = '';
const endpoint = () => origin + '/mcp';

const state = {
  requests: [],
  launches: [],
  launchesByRequest: new Map(),
  faults: [],
  answers: 'sse',
  catalog: [['t3_project_list', 't3_thread_launch']],
  cursors: null,
  projects: [{ id: 'project-1', title: 'Varnel', workspaceRoot: '/home/user/varnel' }],
  projectPage: 100,
  codes: new Set(),
  clients: new Map(),
  grants: new Map(),
  tokens: new Map(),
  sessions: new Map(),
  nextThread: 1,
  paused: [], // the resolvers of the requests a "pause" fault holds
  connections: new WeakMap(), // socket → its number and how many requests it carried
  nextConnection: 1,
};

const random = (bytes) => crypto.randomBytes(bytes).toString('base64url');

function mintCode() {
  let code = '';
  for (let i = 0; i < 12; i += 1) code += ALPHABET[crypto.randomInt(ALPHABET.length)];
  state.codes.add(code);
  return `${code.slice(0, 4)}-${code.slice(4, 8)}-${code.slice(8)}`;
}

function issueToken(scope) {
  const token = random(32);
  state.tokens.set(token, { scope });
  return token;
}

// The first fault for this place that has uses left, its use counted.
function takeFault(place, action) {
  const fault = state.faults.find((f) => f.at === place && f[action] !== undefined && f.times !== 0);
  if (fault && fault.times !== undefined) fault.times -= 1;
  return fault;
}

function setPath(target, path, value) {
  const keys = path.split('.');
  let node = target;
  for (const key of keys.slice(0, -1)) {
    if (typeof node[key] !== 'object' || node[key] === null) node[key] = {};
    node = node[key];
  }
  node[keys[keys.length - 1]] = value;
}

function removePath(target, path) {
  const keys = path.split('.');
  let node = target;
  for (const key of keys.slice(0, -1)) {
    if (typeof node[key] !== 'object' || node[key] === null) return;
    node = node[key];
  }
  delete node[keys[keys.length - 1]];
}

// The answer as a fault at this place changes it.
function changed(place, value) {
  const fault = state.faults.find((f) => f.at === place && (f.set !== undefined || f.remove !== undefined) && f.times !== 0);
  if (fault === undefined) return value;
  if (fault.times !== undefined) fault.times -= 1;
  for (const [path, v] of Object.entries(fault.set ?? {})) setPath(value, path, v);
  for (const path of fault.remove ?? []) removePath(value, path);
  return value;
}

function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

function piece(p, id) {
  if (typeof p === 'string') {
    const prev = typeof id === 'number' ? id - 1 : id;
    return Buffer.from(p.replaceAll('{id}', String(id)).replaceAll('{prev}', String(prev)));
  }
  if (p.base64 !== undefined) return Buffer.from(p.base64, 'base64');
  return Buffer.from(p.repeat.repeat(p.count));
}

// Answers with a fault's own bytes, or closes the connection; false when no such fault is set.
function faultAnswer(place, req, res, id) {
  const drop = takeFault(place, 'drop');
  if (drop) {
    req.socket.destroy();
    return true;
  }
  const status = takeFault(place, 'status');
  if (status) {
    sendJson(res, status.status, {}, status.location ? { location: status.location } : {});
    return true;
  }
  const reply = takeFault(place, 'reply');
  if (!reply) return false;
  const r = reply.reply;
  res.writeHead(r.status ?? 200, { 'content-type': 'application/json', ...(r.headers ?? {}) });
  for (const p of r.body ?? []) res.write(piece(p, id));
  if (r.cut) {
    // What was written goes out first; then the connection breaks in the middle of the chunked body.
    setTimeout(() => req.socket.destroy(), 50);
  } else if (!r.hold) {
    res.end();
  }
  return true;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parsed(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The request as it arrived, and the status and content type it was answered with once they are written.
function log(req, res, url, body, rpc) {
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  let connection = state.connections.get(req.socket);
  if (connection === undefined) {
    connection = { id: state.nextConnection, requests: 0 };
    state.nextConnection += 1;
    state.connections.set(req.socket, connection);
  }
  connection.requests += 1;
  const tool = rpc === 'tools/call' && typeof parsed(body)?.params?.name === 'string' ? parsed(body).params.name : null;
  const entry = {
    method: req.method, path: url.pathname, query: url.search, headers, body, rpc, tool,
    connection: connection.id, onConnection: connection.requests, status: null, answered: null,
  };
  state.requests.push(entry);
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, ...rest) => {
    entry.status = status;
    const fields = rest.find((r) => typeof r === 'object' && r !== null);
    const pairs = Array.isArray(fields) ? fields : Object.entries(fields ?? {});
    const type = pairs.find(([k]) => String(k).toLowerCase() === 'content-type');
    entry.answered = type ? String(type[1]) : res.getHeader('content-type') ?? null;
    return writeHead(status, ...rest);
  };
}

// ---- MCP ----

const LAUNCH_PROPERTIES = {
  clientRequestId: { type: 'string' },
  projectId: { type: 'string' },
  title: { type: 'string' },
  message: { type: 'string' },
  runtimeMode: { type: 'string', enum: ['approval-required', 'full-access'] },
  interactionMode: { type: 'string', enum: ['default', 'plan'] },
  workspaceStrategy: { type: 'object' },
};

function catalogEntry(tool) {
  if (tool === 't3_project_list') {
    return {
      name: 't3_project_list',
      description: 'Lists the projects of this T3 instance.',
      inputSchema: { type: 'object', properties: { cursor: { type: 'integer' }, limit: { type: 'integer' } } },
    };
  }
  if (typeof tool === 'object' && tool.entry) return tool.entry;
  const without = typeof tool === 'object' ? tool.without ?? [] : [];
  const properties = Object.fromEntries(Object.entries(LAUNCH_PROPERTIES).filter(([k]) => !without.includes(k)));
  return {
    name: 't3_thread_launch',
    description: 'Starts a task in a new thread; the same clientRequestId never starts a second one.',
    inputSchema: { type: 'object', properties, required: Object.keys(properties) },
  };
}

function cursorOf(page) {
  if (state.cursors) return state.cursors[page];
  return page + 1 < state.catalog.length ? `page-${page + 2}` : undefined;
}

function listTools(cursor) {
  let page = 0;
  if (cursor !== undefined) {
    page = state.cursors ? state.cursors.indexOf(cursor) + 1 : Number(String(cursor).replace('page-', '')) - 1;
  }
  const tools = (state.catalog[page] ?? state.catalog[state.catalog.length - 1]).map(catalogEntry);
  const next = cursorOf(page);
  return next === undefined ? { tools } : { tools, nextCursor: next };
}

function toolResult(value) {
  return { content: [{ type: 'text', text: JSON.stringify(value) }], structuredContent: value };
}

function listProjects(args) {
  const cursor = Number.isInteger(args?.cursor) ? args.cursor : 0;
  const limit = Math.min(Number.isInteger(args?.limit) ? args.limit : 100, state.projectPage);
  const projects = state.projects.slice(cursor, cursor + limit);
  const next = cursor + limit < state.projects.length ? cursor + limit : null;
  return toolResult({ projects, nextCursor: next });
}

function launch(args) {
  const missing = Object.keys(LAUNCH_PROPERTIES).filter((k) => args?.[k] === undefined);
  if (missing.length > 0) {
    return { isError: true, content: [{ type: 'text', text: `missing ${missing.join(', ')}` }] };
  }
  const known = state.launchesByRequest.get(args.clientRequestId);
  if (known) return toolResult(known);
  if (!state.projects.some((p) => p.id === args.projectId)) {
    return { isError: true, content: [{ type: 'text', text: `no project ${args.projectId}` }] };
  }
  const n = state.nextThread;
  state.nextThread += 1;
  const result = { projectId: args.projectId, threadId: `thread-${n}`, runId: `run-${n}`, status: 'created' };
  state.launches.push({ ...args, threadId: result.threadId });
  state.launchesByRequest.set(args.clientRequestId, result);
  return toolResult(result);
}

function callTool(params) {
  const { name, arguments: args } = params ?? {};
  if (name === 't3_project_list') return listProjects(args);
  if (name === 't3_thread_launch') return launch(args);
  return { isError: true, content: [{ type: 'text', text: `unknown tool ${name}` }] };
}

// A header of the answer given another value, however the SDK hands its header fields to Node.
function overrideHeader(res, name, value) {
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, ...rest) => {
    const at = rest.findIndex((r) => typeof r === 'object' && r !== null);
    if (at < 0) {
      res.setHeader(name, value);
    } else if (Array.isArray(rest[at])) {
      rest[at] = rest[at].filter(([k]) => String(k).toLowerCase() !== name).concat([[name, value]]);
    } else {
      rest[at] = Object.fromEntries(Object.entries(rest[at]).filter(([k]) => k.toLowerCase() !== name));
      rest[at][name] = value;
    }
    return writeHead(status, ...rest);
  };
}

// A tool request answered by the double itself, as the session would have, with the answer changed into
// what the SDK would refuse to send.
function answerChanged(session, sessionId, message, res) {
  const result = message.method === 'tools/list' ? listTools(message.params?.cursor) : callTool(message.params);
  // A copy is changed: the launch a retry finds again keeps the answer T3 first gave.
  const answer = changed(message.method, { jsonrpc: '2.0', id: message.id, result: structuredClone(result) });
  if (session.json) {
    sendJson(res, 200, answer, { 'mcp-session-id': sessionId });
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', 'mcp-session-id': sessionId });
  res.end(`event: message\ndata: ${JSON.stringify(answer)}\n\n`);
}

function newSession() {
  const pending = new Map(); // JSON-RPC id → method, to find the fault for an answer
  const server = new Server({ name: 'fake-t3', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, (request) => listTools(request.params?.cursor));
  server.setRequestHandler(CallToolRequestSchema, (request) => callTool(request.params));
  const json = state.answers === 'json';
  const given = takeFault('initialize', 'session_id');
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => (given?.session_id ? given.session_id : crypto.randomUUID()),
    enableJsonResponse: state.answers === 'json',
    onsessioninitialized: (id) => state.sessions.set(id, { transport, pending, json }),
    onsessionclosed: (id) => state.sessions.delete(id),
  });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    const method = pending.get(message.id);
    if (method !== undefined && message.method === undefined) {
      pending.delete(message.id);
      return send(changed(method, structuredClone(message)), options);
    }
    return send(message, options);
  };
  return { server, transport, pending, json, given };
}

function bearer(req) {
  const value = req.headers.authorization ?? '';
  return value.startsWith('Bearer ') && state.tokens.has(value.slice(7));
}

async function mcp(req, res, url) {
  const text = await readBody(req);
  let message;
  try {
    message = text ? JSON.parse(text) : undefined;
  } catch {
    message = undefined;
  }
  const rpc = req.method === 'DELETE' ? 'delete' : message?.method ?? null;
  log(req, res, url, text, rpc);
  const toolName = rpc === 'tools/call' && typeof message?.params?.name === 'string' ? message.params.name : null;
  if ((toolName !== null && takeFault(toolName, 'pause')) || takeFault(rpc, 'pause')) {
    await new Promise((resolve) => state.paused.push(resolve));
  }
  if (toolName !== null && faultAnswer(toolName, req, res, message?.id)) return;
  if (faultAnswer(rpc, req, res, message?.id)) return;
  if (!bearer(req)) {
    sendJson(res, 401, { error: 'invalid_token' }, {
      'www-authenticate': `Bearer resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"`,
    });
    return;
  }
  const sessionId = req.headers['mcp-session-id'];
  let session = sessionId !== undefined ? state.sessions.get(sessionId) : undefined;
  if (session === undefined && sessionId === undefined && rpc === 'initialize') {
    session = newSession();
    await session.server.connect(session.transport);
    // An empty id is one the SDK would not give at all.
    if (session.given?.session_id === '') overrideHeader(res, 'mcp-session-id', '');
  }
  if (session === undefined) {
    sendJson(res, sessionId === undefined ? 400 : 404, { jsonrpc: '2.0', error: { code: -32000, message: 'no such session' }, id: null });
    return;
  }
  const tool = rpc === 'tools/list' || rpc === 'tools/call';
  if (tool && state.faults.some((f) => f.at === rpc && (f.set || f.remove) && f.times !== 0)) {
    answerChanged(session, sessionId, message, res);
    return;
  }
  if (message?.id !== undefined && message.method !== undefined) session.pending.set(message.id, message.method);
  await session.transport.handleRequest(req, res, message);
}

// ---- OAuth ----

function resourceMetadata(req, res) {
  if (faultAnswer('resource_metadata', req, res)) return;
  sendJson(res, 200, changed('resource_metadata', {
    resource: endpoint(),
    authorization_servers: [`${origin}/`],
    bearer_methods_supported: ['header'],
    scopes_supported: ['orchestration:read', 'orchestration:operate'],
  }));
}

function serverMetadata(req, res) {
  if (faultAnswer('server_metadata', req, res)) return;
  sendJson(res, 200, changed('server_metadata', {
    issuer: origin,
    authorization_endpoint: `${origin}/oauth/mcp/authorize`,
    token_endpoint: `${origin}/oauth/token`,
    registration_endpoint: `${origin}/oauth/register`,
    response_types_supported: ['code'],
    grant_types_supported: ['authorization_code'],
    code_challenge_methods_supported: ['S256'],
    token_endpoint_auth_methods_supported: ['none'],
  }));
}

function register(req, res, body) {
  if (faultAnswer('register', req, res)) return;
  let asked;
  try {
    asked = JSON.parse(body);
  } catch {
    sendJson(res, 400, { error: 'invalid_client_metadata' });
    return;
  }
  if (!Array.isArray(asked.redirect_uris) || asked.token_endpoint_auth_method !== 'none') {
    sendJson(res, 400, { error: 'invalid_client_metadata' });
    return;
  }
  const clientId = `client-${random(8)}`;
  state.clients.set(clientId, { redirectUris: asked.redirect_uris });
  sendJson(res, 201, changed('register', { client_id: clientId, ...asked }));
}

function redirectTarget(authorization, code, change = {}) {
  if (change.raw !== undefined) return change.raw;
  const target = new URL(authorization.redirect_uri);
  if (change.host !== undefined) target.host = change.host;
  const params = [];
  if (change.error !== undefined) {
    params.push(['error', change.error]);
  } else {
    params.push(['code', change.code_bytes !== undefined ? 'c'.repeat(change.code_bytes) : code]);
  }
  const givenState = change.state === 'wrong' ? `${authorization.state}x` : authorization.state;
  params.push(['state', givenState]);
  if (change.state === 'twice') params.push(['state', givenState]);
  params.push(['iss', change.iss === 'wrong' ? `${origin}/other` : origin]);
  let text = `${target.origin}${target.pathname}?${new URLSearchParams(params)}`;
  if (change.pad_to !== undefined) text += `&pad=${'p'.repeat(Math.max(0, change.pad_to - text.length - 5))}`;
  return text;
}

function decision(req, res, body) {
  if (faultAnswer('decision', req, res)) return;
  let asked;
  try {
    asked = JSON.parse(body);
  } catch {
    sendJson(res, 400, { error: 'invalid_request' });
    return;
  }
  const authorization = asked.authorization ?? {};
  const decided = asked.decision ?? {};
  const client = state.clients.get(authorization.client_id);
  const valid = authorization.response_type === 'code' && client !== undefined &&
    client.redirectUris.includes(authorization.redirect_uri) && authorization.code_challenge_method === 'S256' &&
    typeof authorization.code_challenge === 'string' && authorization.resource === endpoint() &&
    decided._tag === 'pairing-code' && ['approval-required', 'read-only'].includes(decided.access);
  if (!valid) {
    sendJson(res, 400, { error: 'invalid_request' });
    return;
  }
  if (!state.codes.delete(decided.code)) {
    sendJson(res, 400, { error: 'invalid_pairing_code' });
    return;
  }
  const code = random(32);
  state.grants.set(code, {
    clientId: authorization.client_id,
    redirectUri: authorization.redirect_uri,
    challenge: authorization.code_challenge,
    resource: authorization.resource,
    scope: decided.access === 'approval-required' ? OPERATE_SCOPE : READ_SCOPE,
  });
  const change = takeFault('decision', 'redirect');
  sendJson(res, 200, changed('decision', { redirectTo: redirectTarget(authorization, code, change?.redirect) }));
}

function token(req, res, body) {
  if (faultAnswer('token', req, res)) return;
  const form = new URLSearchParams(body);
  const grant = state.grants.get(form.get('code'));
  const challenge = crypto.createHash('sha256').update(form.get('code_verifier') ?? '').digest('base64url');
  const valid = form.get('grant_type') === 'authorization_code' && grant !== undefined &&
    grant.clientId === form.get('client_id') && grant.redirectUri === form.get('redirect_uri') &&
    grant.resource === form.get('resource') && grant.challenge === challenge;
  if (!valid) {
    sendJson(res, 400, { error: 'invalid_grant' });
    return;
  }
  state.grants.delete(form.get('code'));
  const accessToken = issueToken(grant.scope);
  sendJson(res, 200, changed('token', {
    access_token: accessToken, token_type: 'Bearer', expires_in: 3600, scope: grant.scope,
  }));
}

// ---- control ----

async function control(req, res, url) {
  const text = await readBody(req);
  const asked = text ? JSON.parse(text) : {};
  const route = `${req.method} ${url.pathname.slice('/control'.length)}`;
  switch (route) {
    case 'POST /code': return sendJson(res, 200, { code: mintCode() });
    case 'POST /token': return sendJson(res, 200, { token: issueToken(OPERATE_SCOPE) });
    case 'POST /fault': state.faults.push(asked); return sendJson(res, 200, {});
    case 'POST /answers': state.answers = asked.mode; return sendJson(res, 200, {});
    case 'POST /catalog': state.catalog = asked.pages; state.cursors = asked.cursors ?? null; return sendJson(res, 200, {});
    case 'POST /projects': state.projects = asked.projects; state.projectPage = asked.page ?? 100; return sendJson(res, 200, {});
    case 'GET /requests': return sendJson(res, 200, state.requests);
    case 'GET /launches': return sendJson(res, 200, state.launches);
    case 'GET /sessions': return sendJson(res, 200, [...state.sessions.keys()]);
    case 'POST /release': state.paused.splice(0).forEach((resolve) => resolve()); return sendJson(res, 200, {});
    default: return sendJson(res, 404, {});
  }
}

const routes = {
  'GET /.well-known/oauth-protected-resource/mcp': [resourceMetadata, 'resource_metadata'],
  'GET /.well-known/oauth-authorization-server': [serverMetadata, 'server_metadata'],
  'POST /oauth/register': [register, 'register'],
  'POST /oauth/mcp/decision': [decision, 'decision'],
  'POST /oauth/token': [token, 'token'],
};

async function handle(req, res) {
  const url = new URL(req.url, origin);
  if (url.pathname === '/mcp') return mcp(req, res, url);
  const body = await readBody(req);
  log(req, res, url, body, null);
  const route = routes[`${req.method} ${url.pathname}`];
  if (route === undefined) return sendJson(res, 404, { error: 'not_found' });
  const [answer, place] = route;
  if (takeFault(place, 'pause')) await new Promise((resolve) => state.paused.push(resolve));
  return answer(req, res, body);
}

function serve(handler) {
  return (req, res) => {
    handler(req, res).catch((error) => {
      process.stderr.write(`fake T3: ${error.stack}\n`);
      if (!res.headersSent) sendJson(res, 500, { error: String(error) });
      else res.destroy();
    });
  };
}

// With FAKE_T3_TLS_CERT and FAKE_T3_TLS_KEY (PEM files) T3 answers over TLS as "localhost".
const tls = process.env.FAKE_T3_TLS_CERT && process.env.FAKE_T3_TLS_KEY;
const listener = tls
  ? https.createServer({ cert: fs.readFileSync(process.env.FAKE_T3_TLS_CERT), key: fs.readFileSync(process.env.FAKE_T3_TLS_KEY) }, serve(handle))
  : http.createServer(serve(handle));
// The test's own routes have a plain port of their own, so that they work whatever T3 speaks.
const controls = http.createServer(serve(async (req, res) => control(req, res, new URL(req.url, 'http://127.0.0.1'))));
listener.listen(0, '127.0.0.1', () => {
  const port = listener.address().port;
  origin = tls ? `https://localhost:${port}` : `http://127.0.0.1:${port}`;
  controls.listen(0, '127.0.0.1', () => process.stdout.write(`listening ${port} ${controls.address().port}\n`));
});
// A test that ends without stopping it leaves it to its new parent: it goes too.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();
