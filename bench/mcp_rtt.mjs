// Tool-call round trips through the MCP SDK's client to vorn_mcp, against the same action
// sent as an envelope line over TCP to vorn_adapter (the reference), both from this process,
// one request at a time, after a warm-up call; and the same calls as bare JSON-RPC lines on
// the pipes (what the SDK adds). Prints medians and the ratios to TCP.
//
// usage: node bench/mcp_rtt.mjs BUILD_DIR TREE [LOOKUP_RUNS] [HEALTH_RUNS]
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [buildDir, tree] = process.argv.slice(2, 4);
const lookupRuns = Number(process.argv[4] ?? 10);
const healthRuns = Number(process.argv[5] ?? 300);
const SYMBOL = 'HashMap';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

async function timed(runs, call) {
  await call();  // not counted: first use
  const ms = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    await call();
    ms.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(ms);
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// vorn_adapter on a free port, once its ready line is out.
async function startService() {
  const port = await freePort();
  const child = spawn(path.join(buildDir, 'vorn_adapter'), [], {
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

const service = await startService();
const tcp = await lineClient(service.port);
const warm = JSON.parse(await tcp.send(envelope('system.warmup', { path: tree })));
if (warm.status !== 'ok') throw new Error(JSON.stringify(warm.error));
const tcpLookup = await timed(lookupRuns, async () => {
  const answer = JSON.parse(await tcp.send(envelope('symbol.lookup', { path: tree, symbol: SYMBOL })));
  if (answer.status !== 'ok') throw new Error(JSON.stringify(answer.error));
});
const tcpHealth = await timed(healthRuns, async () => {
  JSON.parse(await tcp.send(envelope('system.health', {})));
});
tcp.close();
service.stop();

const client = new Client({ name: 'bench', version: '1.0.0' });
await client.connect(new StdioClientTransport({
  command: path.join(buildDir, 'vorn_mcp'), args: ['--root', tree], stderr: 'inherit',
}));
await client.listTools();
const mcpLookup = await timed(lookupRuns, async () => {
  const result = await client.callTool({ name: 'symbol_lookup', arguments: { symbol: SYMBOL } });
  if (result.isError) throw new Error(result.content[0].text);
});
const mcpHealth = await timed(healthRuns, async () => {
  await client.callTool({ name: 'health', arguments: {} });
});
await client.close();

// The same tool calls as bare JSON-RPC lines on vorn_mcp's pipes, without the SDK: what the
// front itself costs.
const raw = spawn(path.join(buildDir, 'vorn_mcp'), ['--root', tree],
                  { stdio: ['pipe', 'pipe', 'inherit'] });
const rawSend = exchanger(raw.stdout, raw.stdin);
let rawId = 0;
const rawCall = async (name, args) => JSON.parse(await rawSend(JSON.stringify({
  jsonrpc: '2.0', id: ++rawId, method: 'tools/call', params: { name, arguments: args },
})));
const rawLookup = await timed(lookupRuns, async () => {
  const answer = await rawCall('symbol_lookup', { symbol: SYMBOL });
  if (answer.result.isError) throw new Error(answer.result.content[0].text);
});
const rawHealth = await timed(healthRuns, () => rawCall('health', {}));
raw.stdin.end();

const row = (name, runs, mcp, ref) =>
  `${name.padEnd(14)} ${String(runs).padStart(4)} runs  mcp ${mcp.toFixed(3)} ms  tcp ${ref.toFixed(3)} ms  ratio ${(mcp / ref).toFixed(2)}x`;
console.log(`tree: ${tree}; medians of one call at a time; reference: the action over TCP`);
console.log(row('symbol_lookup', lookupRuns, mcpLookup, tcpLookup) + '  (target <= 1.10x)');
console.log(row('health', healthRuns, mcpHealth, tcpHealth));
console.log('without the SDK (bare JSON-RPC lines on the pipes):');
console.log(row('symbol_lookup', lookupRuns, rawLookup, tcpLookup));
console.log(row('health', healthRuns, rawHealth, tcpHealth));
