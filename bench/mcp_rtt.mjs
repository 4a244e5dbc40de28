// Tool-call round trips to vorn_mcp over its standard input and output against the same
// action sent as an envelope line over TCP to vorn_adapter (the reference), one request at a
// time, the three clients taking turns call after call: the MCP SDK's client, bare JSON-RPC
// lines on vorn_mcp's pipes (what the front costs without the SDK), and the TCP line. Both
// servers are started pinned to CPUS (this process runs wherever it was started: the bench
// script pins it to the client CPUs). Each side's first lookup builds its index and is not
// counted. Prints medians, the ratios to TCP and the target.
//
// usage: node bench/mcp_rtt.mjs BUILD_DIR TREE CPUS [LOOKUP_RUNS] [HEALTH_RUNS]
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [buildDir, tree, cpus] = process.argv.slice(2, 5);
const lookupRuns = Number(process.argv[5] ?? 21);
const healthRuns = Number(process.argv[6] ?? 301);
const SYMBOL = 'HashMap';

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
};

async function ms(call) {
  const start = process.hrtime.bigint();
  await call();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Calls each of `calls` `runs` times, taking turns (the order turns round every run), and
// returns each one's median milliseconds.
async function interleaved(runs, calls) {
  const times = calls.map(() => []);
  for (let run = 0; run < runs; ++run) {
    const order = calls.map((_, i) => (i + run) % calls.length);
    for (const i of order) times[i].push(await ms(calls[i]));
  }
  return times.map(median);
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// vorn_adapter pinned to `cpus` on a free port, once its ready line is out.
async function startService() {
  const port = await freePort();
  const child = spawn('taskset', ['-c', cpus, path.join(buildDir, 'vorn_adapter')], {
    env: { ...process.env, VORN_ADAPTER_ADDR: `127.0.0.1:${port}` },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => chunk.toString().includes('listening') && resolve());
    child.once('exit', () => reject(new Error('vorn_adapter ended before listening')));
  });
  return { port, stop: () => child.kill() };
}

// Writes one line to `output` and resolves with the next line `input` gives.
function exchanger(input, output) {
  let pending = '';
  let waiting;
  input.on('data', (chunk) => {
    pending += chunk;
    const end = pending.indexOf('\n');
    if (end >= 0 && waiting) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      waiting(line);
    }
  });
  return (line) => new Promise((resolve) => {
    waiting = resolve;
    output.write(`${line}\n`);
  });
}

// One connection; send(line) resolves with the answer line.
function lineClient(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      resolve({ send: exchanger(socket, socket), close: () => socket.end() });
    });
    socket.setNoDelay(true);
  });
}

const envelope = (action, payload) => JSON.stringify({
  version: 'v0', request_id: 'b', trace_id: 'bench', session_id: 'bench', source: 'bench',
  target: 'vorn', action, payload,
});

const mustBeOk = (answer) => {
  if (answer.status !== 'ok') throw new Error(JSON.stringify(answer.error));
};

const service = await startService();
const tcp = await lineClient(service.port);
const tcpCall = async (action, payload) => mustBeOk(JSON.parse(await tcp.send(envelope(action, payload))));
// The front's symbol_lookup asks for the syntax mode; the reference asks the same.
const tcpLookup = () => tcpCall('symbol.lookup', { path: tree, symbol: SYMBOL, mode: 'syntax' });
const tcpHealth = () => tcpCall('system.health', {});

const client = new Client({ name: 'bench', version: '1.0.0' });
await client.connect(new StdioClientTransport({
  command: 'taskset', args: ['-c', cpus, path.join(buildDir, 'vorn_mcp'), '--root', tree],
  stderr: 'inherit',
}));
await client.listTools();
const sdkCall = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(result.content[0].text);
};

const raw = spawn('taskset', ['-c', cpus, path.join(buildDir, 'vorn_mcp'), '--root', tree],
                  { stdio: ['pipe', 'pipe', 'inherit'] });
const rawSend = exchanger(raw.stdout, raw.stdin);
let rawId = 0;
const rawCall = async (name, args) => {
  const answer = JSON.parse(await rawSend(JSON.stringify({
    jsonrpc: '2.0', id: ++rawId, method: 'tools/call', params: { name, arguments: args },
  })));
  if (answer.result?.isError) throw new Error(answer.result.content[0].text);
};
await rawSend(JSON.stringify({
  jsonrpc: '2.0', id: ++rawId, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
}));
raw.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);

// Not counted: the warmup and the first lookup, which builds each side's index.
await tcpCall('system.warmup', { path: tree });
await tcpLookup();
await sdkCall('symbol_lookup', { symbol: SYMBOL });
await rawCall('symbol_lookup', { symbol: SYMBOL });

const [sdkLookup, rawLookup, tcpLookupMs] = await interleaved(lookupRuns, [
  () => sdkCall('symbol_lookup', { symbol: SYMBOL }),
  () => rawCall('symbol_lookup', { symbol: SYMBOL }),
  tcpLookup,
]);
const [sdkHealth, rawHealth, tcpHealthMs] = await interleaved(healthRuns, [
  () => sdkCall('health', {}),
  () => rawCall('health', {}),
  tcpHealth,
]);
await client.close();
raw.stdin.end();
tcp.close();
service.stop();

const row = (name, mcp, ref, target) => {
  const ratio = mcp / ref;
  const verdict = target ? `target ≤ ${target}×: ${ratio <= target ? 'met' : 'not met'}` : 'no target';
  return `  ${name.padEnd(38)} ${mcp.toFixed(3).padStart(10)} ms   TCP ${ref.toFixed(3).padStart(10)} ms   ${ratio.toFixed(3).padStart(7)}×  (${verdict})`;
};
console.log(`tree: ${tree}; servers on CPUs ${cpus}; medians of ${lookupRuns} lookups and ${healthRuns} health calls, taking turns`);
console.log(row('symbol_lookup, MCP SDK client', sdkLookup, tcpLookupMs, 1.1));
console.log(row('symbol_lookup, bare JSON-RPC lines', rawLookup, tcpLookupMs, 1.1));
console.log(row('health, MCP SDK client', sdkHealth, tcpHealthMs));
console.log(row('health, bare JSON-RPC lines', rawHealth, tcpHealthMs));
process.exit(0);
