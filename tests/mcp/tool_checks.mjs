// Drives every tool of vorn_mcp through an MCP client connected to `build/vorn_mcp --root
// PROJECT`: the answers against the Java fixture, error results, refused arguments, paging
// to the end of a map, and `path` pointing at a TypeScript project (real language server).
// The client libraries check each structured answer against the tool's output schema.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

export const TOOL_NAMES = [
  'repo_map', 'symbol_lookup', 'symbol_search', 'find_callers', 'apply_patch', 'warmup', 'health',
];

// Copies of the Java and the TypeScript fixture in a fresh temp folder; remove() deletes it.
export function copyFixtures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn_mcp_test.'));
  for (const name of ['mcp_java', 'ts_calls']) {
    fs.cpSync(path.join(fixtures, name), path.join(dir, name), { recursive: true });
  }
  return {
    project: path.join(dir, 'mcp_java'),
    tsProject: path.join(dir, 'ts_calls'),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

// The process's exit as {code, signal}, once it has exited.
export function exitOf(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve({ code: child.exitCode, signal: child.signalCode });
    } else {
      child.once('exit', (code, signal) => resolve({ code, signal }));
    }
  });
}

async function ok(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${JSON.stringify(result.content)}`);
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, 'text', name);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent, name);
  return result.structuredContent;
}

async function failed(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, name);
  return { error: result.structuredContent, text: result.content[0].text };
}

// Refused with -32602, and with `message` in the error's message when one is given.
async function refused(client, name, args, message) {
  await assert.rejects(client.callTool({ name, arguments: args }), (error) => {
    assert.equal(error.code, -32602, `${name} ${JSON.stringify(args)}: ${error.message}`);
    if (message !== undefined) assert.ok(error.message.includes(message), error.message);
    return true;
  });
}

export async function checkTools(client, { project, tsProject }) {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), TOOL_NAMES);
  for (const tool of tools) {
    assert.ok(tool.description.length > 40, tool.name);
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.equal(tool.outputSchema.type, 'object', tool.name);
  }

  const health = await ok(client, 'health', {});
  assert.equal(health.service, 'quorvelin-vorn-adapter');
  assert.equal(health.active_project, project);
  assert.equal(health.warmed_up, false);

  // The lookups warm up by themselves before their first use.
  assert.deepEqual(await ok(client, 'symbol_lookup', { symbol: 'Cart' }), {
    file: 'src/shop/Cart.java', kind: 'class', line: 6, signature: 'public class Cart {',
    symbol: 'Cart',
  });
  const search = await ok(client, 'symbol_search', { query: 'pri', limit: 5 });
  assert.deepEqual(search.items.map((item) => item.symbol), ['price', 'PriceRule']);
  assert.equal(search.limit, 5);
  assert.equal((await ok(client, 'health', {})).warmed_up, true);
  const warm = await ok(client, 'warmup', {});
  assert.equal(warm.project_root, project);
  assert.deepEqual(warm.changed_files, []);

  const javaCallers = await ok(client, 'find_callers', { symbol: 'price' });
  assert.equal(javaCallers.provider, 'java.compiler.callhierarchy.v1');
  assert.deepEqual(javaCallers.calls,
                   [{ callee: 'price', caller: 'total', file: 'src/shop/Cart.java', line: 16 }]);
  assert.equal(javaCallers.unresolved, 0);
  const javaTextual = await ok(client, 'find_callers', { symbol: 'price', mode: 'textual' });
  assert.equal(javaTextual.language, 'java');
  assert.deepEqual(javaTextual.calls, []);

  // One page holds the whole small map; one byte per page gives one file per page.
  const whole = await ok(client, 'repo_map', {});
  assert.equal(whole.next_cursor, null);
  assert.equal(whole.remaining_files, 0);
  assert.deepEqual(whole.files.map((file) => file.path).sort(),
                   ['src/shop/Cart.java', 'src/shop/Item.java', 'src/shop/pricing/PriceRule.java']);
  const pages = [];
  let cursor;
  do {
    const args = cursor === undefined ? { max_bytes: 1 } : { max_bytes: 1, cursor };
    const page = await ok(client, 'repo_map', args);
    assert.equal(page.files.length, 1);
    pages.push(...page.files);
    assert.equal(page.remaining_files, whole.files.length - pages.length);
    cursor = page.next_cursor;
  } while (cursor !== null);
  assert.deepEqual(pages, whole.files);

  // A cursor ("{generation}.{index}") past the end of its map is refused.
  const first = await ok(client, 'repo_map', { max_bytes: 1 });
  const stale = first.next_cursor;
  const generation = stale.split('.')[0];
  await refused(client, 'repo_map',
                { max_bytes: 1, cursor: `${generation}.${whole.files.length + 1}` },
                'Invalid params: the cursor is past the end of the map');
  // A new listing replaces the kept map; the first one's cursor then makes its map again and
  // goes on with the same files.
  assert.notEqual((await ok(client, 'repo_map', { max_bytes: 1 })).next_cursor, stale);
  const rest = [];
  cursor = stale;
  do {
    const page = await ok(client, 'repo_map', { max_bytes: 1, cursor });
    rest.push(...page.files);
    assert.equal(page.remaining_files, whole.files.length - 1 - rest.length);
    cursor = page.next_cursor;
  } while (cursor !== null);
  assert.deepEqual(rest, whole.files.slice(1));

  // A relative target starts at the project root.
  const item = path.join(project, 'src/shop/Item.java');
  const before = fs.readFileSync(item, 'utf8');
  const patched = await ok(client, 'apply_patch',
                           { target: 'src/shop/Item.java', search: 'price', replace: 'cost' });
  assert.equal(patched.replacements, before.split('price').length - 1);
  assert.equal(patched.backup_file, `${patched.target_file}.patchlet.bak`);
  assert.equal(fs.readFileSync(item, 'utf8'), before.replaceAll('price', 'cost'));
  assert.equal(fs.readFileSync(`${item}.patchlet.bak`, 'utf8'), before);

  const missing = await failed(client, 'symbol_lookup', { symbol: 'NoSuchThing' });
  assert.deepEqual(missing.error,
                   { code: 'VORN_SYMBOL_NOT_FOUND', message: 'symbol not found', retryable: false });
  assert.match(missing.text, /^VORN_SYMBOL_NOT_FOUND: symbol not found\. .*symbol_search/);
  const miss = await failed(client, 'apply_patch',
                            { target: 'src/shop/Cart.java', search: 'no such text', replace: 'x' });
  assert.equal(miss.error.code, 'PATCHLET_SEARCH_MISS');
  assert.match(miss.text, /exact text/);

  await refused(client, 'symbol_lookup', {});
  await refused(client, 'symbol_lookup', { symbol: 7 });
  await refused(client, 'symbol_search', { query: 'x', limit: 500 });
  await refused(client, 'find_callers', { symbol: 'x', mode: 'guess' });
  await refused(client, 'repo_map', { cursor: 'not a cursor' });
  await refused(client, 'health', { verbose: true });
  await refused(client, 'no_such_tool', {});

  // `path` points one call at another project: callers through the real language server,
  // by default from its call hierarchy (no import line), or textually when asked.
  const callers = await ok(client, 'find_callers', { symbol: 'loadUser', path: tsProject });
  assert.equal(callers.provider, 'ts.lsp.callhierarchy.v1');
  assert.ok(callers.calls.length >= 5, JSON.stringify(callers));
  for (const edge of callers.calls) {
    assert.equal(edge.callee, 'loadUser');
    assert.equal(edge.file, path.join('src', 'app.ts'));
    assert.notEqual(edge.line, 1, 'the import line is not a call');
  }
  const textual = await ok(client, 'find_callers',
                           { symbol: 'loadUser', path: tsProject, mode: 'textual' });
  assert.equal(textual.provider, 'ts.lsp.calls.v1');
  assert.ok(textual.calls.some((edge) => edge.line === 1), JSON.stringify(textual));
}
