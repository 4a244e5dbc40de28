// vorn_mcp through the TypeScript SDK's client (@modelcontextprotocol/sdk, pinned in
// package.json): initialize, every tool, and a clean exit once the client closes its end.
// usage: node sdk_client_test.mjs BUILD/vorn_mcp
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { checkTools, copyFixtures, exitOf } from './tool_checks.mjs';

const fixture = copyFixtures();
try {
  const transport = new StdioClientTransport({
    command: process.argv[2], args: ['--root', fixture.project], stderr: 'inherit',
  });
  const client = new Client({ name: 'sdk-client-test', version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;
  assert.equal(client.getServerVersion().name, 'vorn_mcp');
  assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
  assert.match(client.getInstructions(), /repo_map/);

  await checkTools(client, fixture);

  const exited = exitOf(child);
  await client.close();
  assert.deepEqual(await exited, { code: 0, signal: null });
  console.log('ok: sdk client');
} finally {
  fixture.remove();
}
