// vorn_mcp's stdio framing with hand-made lines: what is not a message, unknown methods,
// notifications, versions, cancellation, calls side by side with progress, the root from
// the client's roots, and a client that goes away mid-request.
// usage: node framing_test.mjs BUILD/vorn_mcp
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { copyFixtures, exitOf } from './tool_checks.mjs';

const binary = process.argv[2];

// The server on `root`, its answer lines in arrival order (null once its output ended).
function start(root, started) {
  const child = started ?? spawn(binary, ['--root', root], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  let pending = '';
  const deliver = (line) => (waiting.length ? waiting.shift()(line) : lines.push(line));
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
      deliver(pending.slice(0, end));
    }
  });
  child.stdout.on('close', () => {
    while (waiting.length) waiting.shift()(null);
    lines.push(null);
  });
  child.stdin.on('error', () => {});
  return {
    child,
    exited: exitOf(child),
    send: (...messages) => child.stdin.write(messages.map((m) => `${m}\n`).join('')),
    next: () => (lines.length ? Promise.resolve(lines[0] === null ? null : lines.shift())
                              : new Promise((resolve) => waiting.push(resolve))),
    async answer() {
      const line = await this.next();
      assert.notEqual(line, null, 'the output ended before an answer');
      return JSON.parse(line);
    },
  };
}

const request = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, params });
const ping = (id) => request(id, 'ping');
const slowCall = (id, tsProject) =>
  request(id, 'tools/call',
          { name: 'find_callers', arguments: { symbol: 'loadUser', path: tsProject } });

const fixture = copyFixtures();
try {
  {
    const server = start(fixture.project);
    const cases = [
      { line: 'not json', code: -32700, id: null },
      { line: '[{"jsonrpc":"2.0","id":1,"method":"ping"}]', code: -32600, id: null },
      { line: '{"jsonrpc":"1.0","id":2,"method":"ping"}', code: -32600, id: 2 },
      { line: '{"jsonrpc":"2.0","id":null,"method":"ping"}', code: -32600, id: null },
      { line: '{"jsonrpc":"2.0","id":3,"method":7}', code: -32600, id: 3 },
      { line: request(4, 'no/such/method'), code: -32601, id: 4 },
      { line: '{"jsonrpc":"2.0","id":5,"method":"tools/call","params":[1]}', code: -32602, id: 5 },
      { line: request('six', 'tools/call', { arguments: {} }), code: -32602, id: 'six' },
      { line: request(7, 'initialize', {}), code: -32602, id: 7 },
      {
        line: request(8, 'tools/list', {
          _meta: { 'io.modelcontextprotocol/protocolVersion': '2099-01-01' },
        }),
        code: -32022, id: 8,
      },
    ];
    for (const c of cases) {
      server.send(c.line);
      const answer = await server.answer();
      assert.equal(answer.jsonrpc, '2.0', c.line);
      assert.equal(answer.error.code, c.code, c.line);
      assert.equal(answer.id, c.id, c.line);
      assert.equal(answer.result, undefined, c.line);
    }

    // Bytes that are not UTF-8, blank lines, notifications and answers to requests of ours
    // (there are none) get no answer; the next request is answered as usual.
    server.child.stdin.write(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
    assert.equal((await server.answer()).error.code, -32700);
    server.send('', '   ', '{"jsonrpc":"2.0","method":"notifications/initialized"}',
                '{"jsonrpc":"2.0","method":"no/such/notification","params":{}}',
                '{"jsonrpc":"2.0","id":99,"result":{}}', ping(9));
    assert.deepEqual(await server.answer(), { jsonrpc: '2.0', id: 9, result: {} });

    // Versions: the client's when supported, else the newest; the discovered revision.
    for (const [asked, given] of [['2025-06-18', '2025-06-18'], ['2025-11-25', '2025-11-25'],
                                  ['2025-03-26', '2025-03-26'], ['2024-11-05', '2024-11-05'],
                                  ['2024-10-07', '2025-11-25'], ['2026-07-28', '2025-11-25']]) {
      server.send(request(10, 'initialize', { protocolVersion: asked, capabilities: {} }));
      assert.equal((await server.answer()).result.protocolVersion, given, asked);
    }
    server.send(request(11, 'server/discover', {}));
    const discovered = (await server.answer()).result;
    assert.deepEqual(discovered.supportedVersions,
                     ['2026-07-28', '2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05']);
    assert.deepEqual(discovered.capabilities, { tools: { listChanged: false } });
    assert.equal(discovered.resultType, 'complete');

    // Requests sent together are all answered, each once, in any order.
    server.send(...[20, 21, 22].map((id) => request(id, 'tools/call', { name: 'health' })),
                ping(23));
    const ids = [];
    for (let i = 0; i < 4; ++i) ids.push((await server.answer()).id);
    assert.deepEqual(ids.sort(), [20, 21, 22, 23]);

    // Under 2024-11-05 results and tools carry no structured parts.
    server.send(request(24, 'initialize', { protocolVersion: '2024-11-05', capabilities: {} }));
    await server.answer();
    server.send(request(25, 'tools/list'));
    assert.ok((await server.answer()).result.tools.every((tool) => !('outputSchema' in tool)));
    server.send(request(26, 'tools/call', { name: 'health' }));
    const plain = (await server.answer()).result;
    assert.equal(plain.structuredContent, undefined);
    assert.equal(JSON.parse(plain.content[0].text).service, 'quorvelin-vorn-adapter');

    server.child.stdin.end();
    assert.equal(await server.next(), null);
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  {
    // Two calls in flight: a ping sent behind a slow call is answered first, and the slow
    // call, which asked for progress, gets a notification before its answer.
    const server = start(fixture.project);
    server.send(request(60, 'tools/call', {
      name: 'find_callers', arguments: { symbol: 'loadUser', path: fixture.tsProject },
      _meta: { progressToken: 'slow' },
    }));
    const progress = JSON.parse(await server.next());
    assert.equal(progress.method, 'notifications/progress');
    assert.equal(progress.params.progressToken, 'slow');
    server.send(ping(61));
    const order = [];
    for (let line; order.length < 2;) {
      line = JSON.parse(await server.next());
      if (line.id !== undefined) order.push(line.id);
      else assert.equal(line.params.progressToken, 'slow');
    }
    assert.deepEqual(order, [61, 60]);
    server.child.stdin.end();
    assert.equal(await server.next(), null);
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  {
    // Without --root the client's first root serves, asked with roots/list.
    const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'], cwd: '/' });
    const server = start(null, child);
    server.send(request(70, 'initialize', { protocolVersion: '2025-11-25',
                                            capabilities: { roots: {} } }));
    assert.equal((await server.answer()).id, 70);
    server.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
    const ask = await server.answer();
    assert.equal(ask.method, 'roots/list');
    server.send(JSON.stringify({ jsonrpc: '2.0', id: ask.id,
                                 result: { roots: [{ uri: `file://${fixture.project}` }] } }));
    server.send(request(71, 'tools/call', { name: 'symbol_lookup', arguments: { symbol: 'Cart' } }));
    const found = (await server.answer()).result.structuredContent;
    assert.equal(found.items[0].file, 'src/shop/Cart.java');
    server.child.stdin.end();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  {
    // A client asked for its roots that leaves without answering: the call waiting for a
    // root is answered in the working directory, and the front ends.
    const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'], cwd: fixture.project });
    const server = start(null, child);
    server.send(request(72, 'initialize', { protocolVersion: '2025-11-25',
                                            capabilities: { roots: {} } }));
    assert.equal((await server.answer()).id, 72);
    server.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
    assert.equal((await server.answer()).method, 'roots/list');
    server.send(request(73, 'tools/call', { name: 'symbol_lookup', arguments: { symbol: 'Cart' } }));
    server.child.stdin.end();
    const found = (await server.answer()).result.structuredContent;
    assert.equal(found.items[0].file, 'src/shop/Cart.java');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  {
    // A cancelled request is not answered; the requests after it are.
    const server = start(fixture.project);
    server.send(slowCall(30, fixture.tsProject),
                JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled',
                                 params: { requestId: 30, reason: 'test' } }),
                ping(31));
    assert.equal((await server.answer()).id, 31);
    server.child.stdin.end();
    assert.equal(await server.next(), null);
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  {
    // Cancelling a running call ends its language server: here one that never answers, so
    // the process could not exit at the input's end if its work went on.
    const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn_mcp_hang.'));
    try {
      fs.symlinkSync(path.join(path.dirname(binary), 'fake_lsp'),
                     path.join(bin, 'typescript-language-server'));
      const child = spawn(binary, ['--root', fixture.project], {
        stdio: ['pipe', 'pipe', 'inherit'],
        env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, FAKE_LSP_SCRIPT: 'read\nhang' },
      });
      const server = start(null, child);
      server.send(request(80, 'tools/call', {
        name: 'find_callers', arguments: { symbol: 'loadUser', path: fixture.tsProject },
        _meta: { progressToken: 1 },
      }));
      assert.equal((await server.answer()).method, 'notifications/progress');
      server.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled',
                                   params: { requestId: 80 } }), ping(81));
      let answer;
      do answer = await server.answer(); while (answer.method === 'notifications/progress');
      assert.equal(answer.id, 81);
      server.child.stdin.end();
      assert.equal(await server.next(), null);
      assert.deepEqual(await server.exited, { code: 0, signal: null });
    } finally {
      fs.rmSync(bin, { recursive: true, force: true });
    }
  }

  {
    // The input ends while a request runs: it is still answered, then the process exits.
    const server = start(fixture.project);
    server.send(slowCall(40, fixture.tsProject));
    server.child.stdin.end();
    assert.equal((await server.answer()).id, 40);
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  {
    // The client closes both ends mid-request: the process still exits cleanly.
    const server = start(fixture.project);
    server.send(slowCall(50, fixture.tsProject));
    server.child.stdin.end();
    server.child.stdout.destroy();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  }

  const options = [
    { args: ['--help'], status: 0, out: /usage: vorn_mcp/ },
    { args: ['--version'], status: 0, out: /^vorn_mcp \d+\.\d+\.\d+\n$/ },
    { args: ['--bogus'], status: 2, err: /unknown option `--bogus`/ },
    { args: ['--root'], status: 2, err: /--root needs a directory/ },
    { args: ['--root', `${fixture.project}/none`], status: 2, err: /not a directory/ },
    { args: ['--root', '/'], status: 2, err: /refusing `\/`/ },
  ];
  for (const c of options) {
    const run = spawnSync(binary, c.args, { input: '', encoding: 'utf8' });
    assert.equal(run.status, c.status, c.args.join(' '));
    if (c.out) assert.match(run.stdout, c.out, c.args.join(' '));
    if (c.err) assert.match(run.stderr, c.err, c.args.join(' '));
  }
  console.log('ok: framing');
} finally {
  fixture.remove();
}
