// The reference for the graph.calls benchmark: a minimal client that starts the same pinned
// typescript-language-server and sends the same messages as the service does for one
// uncached query (initialize, initialized, didOpen of each FILE, workspace/symbol, didOpen
// of the chosen symbol's file unless open, then textDocument/references in the textual
// mode, or textDocument/prepareCallHierarchy and callHierarchy/incomingCalls of each item it
// gives in the call_hierarchy mode), then asks the same question REPEAT more times of the
// now warm server (workspace/symbol and the mode's requests again: what a client that keeps
// its server gets), ends it in order ("shutdown", "exit") and kills what is left of its
// process group.
// Prints one JSON line: {"ms": the cold exchange from the server's start to the answer,
// "warm_ms": [each repeat], "symbol", "uri", "references" (edges found), "opened"}.
//
// Usage: node bench/graph_reference.mjs [--mode textual|call_hierarchy] [--repeat N]
//        ROOT SYMBOL FILE...
import { spawn } from "node:child_process";
import { readFileSync, realpathSync } from "node:fs";
import { basename } from "node:path";

const args = process.argv.slice(2);
let mode = "textual";
let repeat = 0;
while (args[0]?.startsWith("--")) {
  const [flag, value] = args.splice(0, 2);
  if (flag === "--mode") mode = value;
  else if (flag === "--repeat") repeat = Number(value);
  else throw new Error(`unknown option ${flag}`);
}
const [root, query, ...files] = args;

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
// Where `name` starts at or after `start` in the file at `path`, within 32 lines (UTF-16
// columns are taken as bytes: the benchmarked sources are ASCII).
function namePosition(path, start, name) {
  const lines = readFileSync(path, "utf8").split("\n");
  for (let l = start.line; l < Math.min(lines.length, start.line + 33); ++l) {
    const re = new RegExp(`(?<![A-Za-z0-9_$])${name.replace(/[$]/g, "\\$")}(?![A-Za-z0-9_$])`, "g");
    re.lastIndex = l === start.line ? start.character : 0;
    const m = re.exec(lines[l]);
    if (m) return { line: l, character: m.index };
  }
  return start;
}

// The best-scoring workspace symbol, as the service picks it.
async function bestSymbol() {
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
  return best;
}

// One question: the symbol, then its references or its incoming calls; the edges found.
async function ask() {
  const best = await bestSymbol();
  if (!best) return { best, edges: 0 };
  const path = decodeURIComponent(best.s.location.uri.slice("file://".length));
  if (!opened.has(path)) {
    open(path);
    opened.add(path);
  }
  const start = best.s.location.range?.start ?? { line: 0, character: 0 };
  const position = { character: start.character, line: start.line };
  const textDocument = { uri: best.s.location.uri };
  if (mode === "textual") {
    const references = (await request("textDocument/references", { context: { includeDeclaration: false }, position, textDocument })) ?? [];
    return { best, edges: references.length };
  }
  // At the name itself (a few lines down at most), as the service asks; a re-export has no
  // hierarchy of its own, so then at the definition it leads to.
  const at = namePosition(path, start, best.s.name);
  let items = (await request("textDocument/prepareCallHierarchy", { position: at, textDocument })) ?? [];
  if (items.length === 0) {
    let definition = await request("textDocument/definition", { position: at, textDocument });
    if (Array.isArray(definition)) definition = definition[0];
    const uri = definition?.targetUri ?? definition?.uri;
    const range = definition?.targetSelectionRange ?? definition?.range;
    if (uri && range) {
      const target = decodeURIComponent(uri.slice("file://".length));
      if (!opened.has(target)) {
        open(target);
        opened.add(target);
      }
      items = (await request("textDocument/prepareCallHierarchy", { position: range.start, textDocument: { uri } })) ?? [];
    }
  }
  let edges = 0;
  for (const item of items) {
    for (const call of (await request("callHierarchy/incomingCalls", { item })) ?? []) edges += call.fromRanges?.length ?? 1;
  }
  return { best, edges };
}

const { best, edges } = await ask();
const ms = Number(process.hrtime.bigint() - started) / 1e6;
const warm_ms = [];
for (let i = 0; i < repeat; ++i) {
  const t0 = process.hrtime.bigint();
  await ask();
  warm_ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
// The orderly end the service uses: "shutdown", "exit", the server's own exit; then its group.
const exited = new Promise((resolve) => (server.exitCode !== null || server.signalCode !== null ? resolve() : server.on("exit", resolve)));
await request("shutdown", null);
write({ jsonrpc: "2.0", method: "exit" });
await exited;
try {
  process.kill(-server.pid, "SIGKILL");
} catch {}
console.log(JSON.stringify({ ms, warm_ms, symbol: best?.s.name ?? null, uri: best?.s.location.uri ?? null, references: edges, opened: opened.size }));
process.exit(0);
