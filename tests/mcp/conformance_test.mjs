// vorn_mcp against the official conformance suite (@modelcontextprotocol/conformance, pinned
// in package.json). The suite speaks Streamable HTTP, so a bridge here serves it on a
// loopback port: each "initialize" starts a vorn_mcp of its own (a session, named in the
// Mcp-Session-Id header), each request is written as one line to its input and answered with
// the line that carries its id; notifications and responses get 202. The scenarios that
// apply to a server with tools alone must pass (server-initialize, ping, tools-list); those
// listed in conformance_expected_failures.yaml (prompts, resources, logging, completion,
// sampling, elicitation, the suite's own test tools, the HTTP Host-header check) fail, and
// the suite itself fails when one of them passes. Only the loopback port is used.
// usage: node conformance_test.mjs BUILD/vorn_mcp
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { copyFixtures } from './tool_checks.mjs';

// The suite is built for Node.js 20 and newer; Debian 12's own Node.js is 18.
const NODE_MAJOR = Number(process.versions.node.split('.')[0]);
if (NODE_MAJOR < 20) {
  console.log(`skipped: the conformance suite needs Node.js 20 or newer; this is ${process.version}`);
  process.exit(77);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(path.dirname(createRequire(import.meta.url)
  .resolve('@modelcontextprotocol/conformance/package.json')), 'dist', 'index.js');
const MUST_PASS = ['server-initialize', 'ping', 'tools-list'];

// One vorn_mcp behind a session id: send(line) resolves with the answer to a request.
function startFront(binary, root) {
  const child = spawn(binary, ['--root', root], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
      const line = pending.slice(0, end);
      const message = JSON.parse(line);
      const key = JSON.stringify(message.id ?? null);
      if (message.method === undefined && waiting.has(key)) {
        waiting.get(key)(line);
        waiting.delete(key);
      }
    }
  });
  return {
    child,
    request(message) {
      return new Promise((resolve) => {
        waiting.set(JSON.stringify(message.id), resolve);
        child.stdin.write(`${JSON.stringify(message)}\n`);
      });
    },
    notify(message) { child.stdin.write(`${JSON.stringify(message)}\n`); },
    close() { child.stdin.end(); },
  };
}

function bridge(binary, root) {
  const sessions = new Map();
  const server = http.createServer((req, res) => {
    const id = req.headers['mcp-session-id'];
    if (req.method === 'DELETE') {
      sessions.get(id)?.close();
      sessions.delete(id);
      res.writeHead(sessions.has(id) ? 404 : 200).end();
      return;
    }
    if (req.method !== 'POST') {
      res.writeHead(405, { Allow: 'POST, DELETE' }).end();
      return;
    }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', async () => {
      let message;
      try {
        message = JSON.parse(body);
      } catch {
        res.writeHead(400).end();
        return;
      }
      let session = sessions.get(id);
      let sessionId = id;
      if (message.method === 'initialize' && session === undefined) {
        sessionId = randomUUID();
        session = startFront(binary, root);
        sessions.set(sessionId, session);
      }
      if (session === undefined) {
        res.writeHead(404, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ jsonrpc: '2.0', id: null,
                                error: { code: -32001, message: 'Session not found' } }));
        return;
      }
      if (message.method === undefined || message.id === undefined) {
        session.notify(message);
        res.writeHead(202).end();
        return;
      }
      const answer = await session.request(message);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': sessionId })
        .end(answer);
    });
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
      resolve(server.address().port))),
    close: () => {
      for (const session of sessions.values()) session.close();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The suite's run: its exit status and what it printed.
function runSuite(url, cwd) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath,
                        [suite, 'server', '--url', url, '--expected-failures',
                         path.join(here, 'conformance_expected_failures.yaml')],
                        { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('exit', (code) => resolve({ code, output }));
  });
}

const fixture = copyFixtures();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn_mcp_conformance.'));
const front = bridge(process.argv[2], fixture.project);
try {
  const port = await front.listen();
  const { code, output } = await runSuite(`http://127.0.0.1:${port}/mcp`, work);
  assert.equal(code, 0, output);
  assert.match(output, /Baseline check passed/, output);
  for (const scenario of MUST_PASS) {
    assert.match(output, new RegExp(`✓ ${scenario}: \\d+ passed, 0 failed`), output);
  }
  console.log('ok: conformance suite');
} finally {
  await front.close();
  fixture.remove();
  fs.rmSync(work, { recursive: true, force: true });
}
