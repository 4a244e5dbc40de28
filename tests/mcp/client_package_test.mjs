// vorn_mcp through the newer client package (@modelcontextprotocol/client, pinned in
// package.json), twice: with its default handshake ("initialize", 2025-11-25) and with
// version negotiation, which probes "server/discover" and speaks 2026-07-28.
// usage: node client_package_test.mjs BUILD/vorn_mcp
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { checkTools, copyFixtures, exitOf } from './tool_checks.mjs';

const cases = [
  { line: 'initialize handshake', options: {}, era: 'legacy', version: '2025-11-25' },
  {
    line: 'server/discover negotiation', options: { versionNegotiation: { mode: 'auto' } },
    era: 'modern', version: '2026-07-28',
  },
];

for (const c of cases) {
  const fixture = copyFixtures();
  try {
    const transport = new StdioClientTransport({
      command: process.argv[2], args: ['--root', fixture.project], stderr: 'inherit',
    });
    const client = new Client({ name: 'client-package-test', version: '1.0.0' }, c.options);
    await client.connect(transport);
    const child = transport._process;
    assert.equal(client.getProtocolEra(), c.era, c.line);
    assert.equal(client.getNegotiatedProtocolVersion(), c.version, c.line);
    assert.equal(client.getServerVersion()?.name, 'vorn_mcp', c.line);

    await checkTools(client, fixture);

    const exited = exitOf(child);
    await client.close();
    assert.deepEqual(await exited, { code: 0, signal: null }, c.line);
    console.log(`ok: client package, ${c.line}`);
  } finally {
    fixture.remove();
  }
}
