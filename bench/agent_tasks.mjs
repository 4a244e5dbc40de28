// Six agent tasks against vorn_mcp, as bare JSON-RPC lines on its pipes: the calls an agent
// makes for each and the bytes of the answers it reads (whole lines, as on the wire).
// `--before` plays the calls a client needed against the front before answers were sized
// for hosts (whole-tree pages, the first match only, replace-all patches).
//
// The wrong-language task looks up a name in the C fixture of the tests, which no declaration
// tool reads.
//
// usage: node bench/agent_tasks.mjs VORN_MCP JDK_TREE RXJS_SRC [--before]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [binary, jdk, rxjs] = process.argv.slice(2, 5).map((arg) => path.resolve(arg));
const flag = process.argv[5];
const cTree = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'fixtures',
                        'c_hierarchy');
const before = flag === '--before';

function connect(root) {
  const child = spawn(binary, ['--root', root], { stdio: ['pipe', 'pipe', 'ignore'] });
  let pending = '';
  const waiting = new Map();
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
      const line = pending.slice(0, end);
      const message = JSON.parse(line);
      if (message.id !== undefined && waiting.has(message.id)) {
        waiting.get(message.id)({ message, bytes: Buffer.byteLength(line) + 1 });
        waiting.delete(message.id);
      }
    }
  });
  let next = 1;
  const send = (method, params) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
  });
  return {
    send,
    calls: 0,
    bytes: 0,
    async tool(name, args) {
      const { message, bytes } = await send('tools/call', { name, arguments: args });
      this.calls += 1;
      this.bytes += bytes;
      const result = message.result ?? {};
      const data = result.structuredContent ?? (result.content ? JSON.parse(result.content[0].text || 'null') : null);
      return { error: result.isError === true || message.error !== undefined, data, bytes };
    },
    close() { child.stdin.end(); },
  };
}

async function task(root, name, play) {
  const session = connect(root);
  await session.send('initialize', { protocolVersion: '2025-06-18', capabilities: {},
                                     clientInfo: { name: 'bench', version: '1' } });
  const note = await play(session);
  session.close();
  return { name, calls: session.calls, bytes: session.bytes, note };
}

const rows = [];
// 1. Where is HashMap and which methods does it declare.
rows.push(await task(jdk, 'JDK: where is HashMap and its methods', async (s) => {
  const found = await s.tool('symbol_lookup', { symbol: 'HashMap' });
  const hit = before ? found.data : found.data.items[0];
  const file = hit.file;
  if (!before) {
    await s.tool('repo_map', { path: file, detail: 'declarations' });
    return file;
  }
  // Before: no single-file map; page the file's directory until the file shows up.
  const dir = path.join(jdk, path.dirname(file));
  let cursor;
  for (;;) {
    const page = await s.tool('repo_map', cursor ? { path: dir, cursor } : { path: dir });
    if (page.data.files.some((f) => f.path === path.basename(file))) return file;
    cursor = page.data.next_cursor;
    if (!cursor) return 'not found';
  }
}));
// 2. Who calls isFunction, two levels up (rxjs).
rows.push(await task(rxjs, 'rxjs: who calls isFunction two levels up', async (s) => {
  const r = await s.tool('find_callers', { symbol: 'isFunction', depth: 2 });
  return r.error ? 'error' : `${r.data.calls.length} edges`;
}));
// 3. Rename one call with apply_patch (on a copy of a JDK file).
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn_agent_tasks.'));
fs.mkdirSync(path.join(scratch, 'util'));
fs.copyFileSync(path.join(jdk, 'java.base/java/util/Objects.java'), path.join(scratch, 'util/Objects.java'));
rows.push(await task(scratch, 'rename one call with apply_patch', async (s) => {
  const args = { target: before ? path.join(scratch, 'util/Objects.java') : 'util/Objects.java',
                 search: 'return o != null ? o.hashCode() : 0;',
                 replace: 'return o != null ? o.hashCode() : 17;' };
  const r = await s.tool('apply_patch', args);
  return r.error ? 'error' : `${r.data.replacements} replaced`;
}));
fs.rmSync(scratch, { recursive: true, force: true });
// 4. An overview of the JDK within 20k tokens (about 80 kB).
rows.push(await task(jdk, 'JDK: overview in 20k tokens', async (s) => {
  const r = await s.tool('repo_map', {});
  return r.bytes <= 80_000 ? `fits (${before ? 'declarations' : r.data.detail})` : 'over 20k tokens';
}));
// 5. The main implementation of a common name.
rows.push(await task(jdk, 'JDK: main implementation of "List"', async (s) => {
  const r = await s.tool('symbol_lookup', { symbol: 'List' });
  if (before) return `first match only: ${r.data.file}`;
  return `${r.data.total} matches, first ${r.data.items[0].file}`;
}));
// 6. A wrong path, then the wrong language.
rows.push(await task(jdk, 'wrong path / wrong language', async (s) => {
  const wrong = await s.tool('repo_map', { path: path.join(jdk, 'no/such/dir') });
  const lookup = await s.tool('symbol_lookup', { symbol: 'area', path: cTree });
  if (lookup.error && !before) return `path: ${wrong.error ? 'error' : 'empty'}; language said`;
  // Before: "try symbol_search", which fails the same way.
  await s.tool('symbol_search', { query: 'area', path: cTree });
  return `path: ${wrong.error ? 'error' : 'empty success'}; not found twice`;
}));

console.log(`| task | calls | bytes | outcome |\n|---|---:|---:|---|`);
for (const r of rows) console.log(`| ${r.name} | ${r.calls} | ${r.bytes} | ${r.note} |`);
