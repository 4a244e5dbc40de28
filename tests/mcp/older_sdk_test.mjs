// vorn_mcp through an older TypeScript SDK client (1.12.1, pinned in package.json under an
// alias), which asks for 2025-03-26 and refuses any other answer: it connects, lists the
// tools without output schemas and gets tool results as text alone.
// usage: node older_sdk_test.mjs BUILD/vorn_mcp
import assert from 'node:assert/strict';
import { Client } from 'mcp-sdk-1.12.1/client/index.js';
import { StdioClientTransport } from 'mcp-sdk-1.12.1/client/stdio.js';
import { copyFixtures, exitOf } from './tool_checks.mjs';

const fixture = copyFixtures();
try {
  const transport = new StdioClientTransport({
    command: process.argv[2], args: ['--root', fixture.project], stderr: 'inherit',
  });
  const client = new Client({ name: 'older-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;
  assert.equal(client.getServerVersion().name, 'vorn_mcp');

  const { tools } = await client.listTools();
  assert.equal(tools.length, 7);
  for (const tool of tools) assert.equal(tool.outputSchema, undefined, tool.name);
  const found = await client.callTool({ name: 'symbol_lookup', arguments: { symbol: 'Cart' } });
  assert.equal(found.isError, false);
  assert.equal(found.structuredContent, undefined);
  assert.equal(JSON.parse(found.content[0].text).items[0].file, 'src/shop/Cart.java');
  const bad = await client.callTool({ name: 'symbol_lookup', arguments: {} });
  assert.equal(bad.isError, true);
  assert.match(bad.content[0].text, /argument `symbol` is required/);

  // This client ends the process with SIGTERM when it closes.
  const exited = exitOf(child);
  await client.close();
  assert.ok([0, null].includes((await exited).code));
  console.log('ok: sdk 1.12.1 client');
} finally {
  fixture.remove();
}
