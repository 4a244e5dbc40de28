// vorn_mcp when a language server ends as it starts (a missing interpreter, a broken
// installation), played by scripts that exit with status 3, found first on PATH: find_callers
// answers an error that says the server exited, is not retryable and names no other
// language's server; the textual mode still answers a timeout, named for the project's
// language.
// usage: node server_exit_test.mjs BUILD/vorn_mcp
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { copyFixtures } from './tool_checks.mjs';

const fixture = copyFixtures();
const bin = path.join(path.dirname(fixture.project), 'bin');
fs.mkdirSync(bin);
for (const server of ['typescript-language-server', 'pyright-langserver']) {
  fs.writeFileSync(path.join(bin, server), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
}
const pyProject = path.join(path.dirname(fixture.project), 'py');
fs.mkdirSync(pyProject);
fs.writeFileSync(path.join(pyProject, 'prices.py'),
                 'def price(value):\n    return value\n\n\ndef total(value):\n    return price(value)\n');
try {
  const transport = new StdioClientTransport({
    command: process.argv[2], args: ['--root', fixture.tsProject], stderr: 'inherit',
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
  });
  const client = new Client({ name: 'server-exit-test', version: '1.0.0' });
  await client.connect(transport);

  for (const [args, language, server] of [
    [{ symbol: 'loadUser' }, 'typescript', 'typescript-language-server'],
    [{ symbol: 'price', path: pyProject }, 'python', 'pyright-langserver'],
  ]) {
    const result = await client.callTool({ name: 'find_callers', arguments: args });
    assert.equal(result.isError, true, JSON.stringify(result));
    const { code, message, retryable } = result.structuredContent;
    assert.equal(code, 'VORN_LSP_UNAVAILABLE');
    assert.ok(message.startsWith(`${language} language server unavailable: ${server} ended`), message);
    assert.match(message, /it exited with status 3/);
    assert.equal(retryable, false);
    const text = result.content[0].text;
    assert.match(text, /ended as it started, so repeating the call will not help/);
    if (language !== 'typescript') assert.doesNotMatch(text, /typescript/i);
  }
  const timeout = await client.callTool({ name: 'find_callers',
                                          arguments: { symbol: 'loadUser', mode: 'textual' } });
  assert.equal(timeout.structuredContent.code, 'VORN_LSP_TIMEOUT');
  assert.equal(timeout.structuredContent.retryable, true);
  assert.match(timeout.content[0].text, /waited too long for the typescript language server; try again/);
  await client.close();
  console.log('ok: language servers that exit at start');
} finally {
  fixture.remove();
}
