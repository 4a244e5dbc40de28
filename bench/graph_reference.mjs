// The reference for the graph.calls benchmark: a minimal client that starts the same pinned
// typescript-language-server and sends the same messages as the service does for one
// uncached query (initialize, initialized, didOpen of each FILE, workspace/symbol, didOpen
// of the chosen symbol's file unless open, textDocument/references), then ends it in order
// ("shutdown", "exit") and kills what is left of its process group.
// Prints one JSON line: {"ms": elapsed, "symbol", "uri", "references", "opened"}.
//
// Usage: node bench/graph_reference.mjs ROOT SYMBOL FILE...
import { spawn } from "node:child_process";
import { readFileSync, realpathSync } from "node:fs";
import { basename } from "node:path";

const [root, query, ...files] = process.argv.slice(2);

function fileUri(path) {
  let out = "file://";
  for (const byte of Buffer.from(path, "utf8")) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~\/]/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

function languageId(path) {
  if (path.endsWith(".tsx")) return "typescriptreact";
  if (path.endsWith(".jsx")) return "javascriptreact";
  if (/\.[mc]?js$/.test(path)) return "javascript";
  return "typescript";
}

function score(name, q) {
  const nl = name.toLowerCase();
  const ql = q.toLowerCase();
  const d = Math.abs(Buffer.byteLength(nl) - Buffer.byteLength(ql));
  const base = nl === ql ? 20000 : nl.startsWith(ql) ? 10000 : nl.includes(ql) ? 1000 : 0;
  return base === 0 ? 0 : base - d;
}

const started = process.hrtime.bigint();
const server = spawn("typescript-language-server", ["--stdio"], {
  cwd: root,
  stdio: ["pipe", "pipe", "ignore"],
  detached: true,
});

let buffer = Buffer.alloc(0);
const waiting = new Map();
server.stdout.on("data", (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  while (true) {
    const end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const match = /content-length:\s*(\d+)/i.exec(buffer.subarray(0, end).toString());
    const length = Number(match[1]);
    if (buffer.length < end + 4 + length) return;
    const message = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString());
    buffer = buffer.subarray(end + 4 + length);
    if (message.method === "window/workDoneProgress/create" && message.id !== undefined) {
      write({ id: message.id, jsonrpc: "2.0", result: null });
    } else if (message.method === undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  }
});

function write(message) {
  const body = Buffer.from(JSON.stringify(message));
  server.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
  server.stdin.write(body);
}

let nextId = 1;
function request(method, params) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, (m) => (m.error !== undefined ? reject(new Error(JSON.stringify(m.error))) : resolve(m.result ?? null)));
    write({ id, jsonrpc: "2.0", method, params });
  });
}

function open(path) {
  write({
    jsonrpc: "2.0",
    method: "textDocument/didOpen",
    params: { textDocument: { languageId: languageId(path), text: readFileSync(path, "utf8"), uri: fileUri(path), version: 1 } },
  });
}

const rootUri = fileUri(realpathSync(root));
await request("initialize", {
  capabilities: { window: { workDoneProgress: true } },
  initializationOptions: { disableAutomaticTypingAcquisition: true, tsserver: { useSyntaxServer: "never" } },
  processId: process.pid,
  rootUri,
  workspaceFolders: [{ name: basename(root), uri: rootUri }],
});
write({ jsonrpc: "2.0", method: "initialized", params: {} });
const opened = new Set(files.map((f) => realpathSync(f)));
for (const path of opened) open(path);
const symbols = (await request("workspace/symbol", { query })) ?? [];
let best = null;
for (const s of symbols) {
  if (!s.name || !s.location?.uri) continue;
  const sc = score(s.name, query);
  if (sc <= 0) continue;
  const exact = s.name === query;
  const above =
    !best ||
    sc > best.sc ||
    (sc === best.sc && exact !== best.exact ? exact : sc === best.sc && Buffer.byteLength(s.name) <= Buffer.byteLength(best.s.name));
  if (above) best = { s, sc, exact };
}
let references = [];
if (best) {
  const path = decodeURIComponent(best.s.location.uri.slice("file://".length));
  if (!opened.has(path)) open(path);
  const start = best.s.location.range?.start ?? { line: 0, character: 0 };
  references =
    (await request("textDocument/references", {
      context: { includeDeclaration: false },
      position: { character: start.character, line: start.line },
      textDocument: { uri: best.s.location.uri },
    })) ?? [];
}
// The orderly end the service uses: "shutdown", "exit", the server's own exit; then its group.
const exited = new Promise((resolve) => (server.exitCode !== null || server.signalCode !== null ? resolve() : server.on("exit", resolve)));
await request("shutdown", null);
write({ jsonrpc: "2.0", method: "exit" });
await exited;
try {
  process.kill(-server.pid, "SIGKILL");
} catch {}
const ms = Number(process.hrtime.bigint() - started) / 1e6;
console.log(JSON.stringify({ ms, symbol: best?.s.name ?? null, uri: best?.s.location.uri ?? null, references: references.length, opened: opened.size }));
process.exit(0);
