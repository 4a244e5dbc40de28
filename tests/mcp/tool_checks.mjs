// Drives every tool of vorn_mcp through an MCP client connected to `build/vorn_mcp --root
// PROJECT`: the answers against the Java fixture, error results (schema errors, bad paths,
// the wrong language, a patch outside the root), paging to the end of a map at each detail,
// and `path` pointing at a TypeScript project (real language server).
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

// Copies of the Java, the TypeScript and the C fixture (with an installed JavaScript package)
// in a fresh temp folder, and a Java file whose Javadoc reads like declarations; remove()
// deletes it.
export function copyFixtures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn_mcp_test.'));
  for (const name of ['mcp_java', 'ts_calls', 'c_hierarchy']) {
    fs.cpSync(path.join(fixtures, name), path.join(dir, name), { recursive: true });
  }
  // Installed packages are no sources of the project: the maps leave node_modules out.
  const installed = path.join(dir, 'c_hierarchy', 'node_modules', 'pkg');
  fs.mkdirSync(installed, { recursive: true });
  fs.writeFileSync(path.join(installed, 'index.js'), 'export function area() {}\n');
  const javadoc = path.join(dir, 'javadoc');
  fs.mkdirSync(javadoc);
  fs.writeFileSync(path.join(javadoc, 'Doc.java'), [
    '/**', ' * Use it as in', ' * public class Fake {', ' *     void fake() {}', ' * }', ' */',
    'public class Doc {', '    void real() {', '    }', '}', '',
  ].join('\n'));
  return {
    project: path.join(dir, 'mcp_java'),
    tsProject: path.join(dir, 'ts_calls'),
    cProject: path.join(dir, 'c_hierarchy'),
    javadocProject: javadoc,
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

// Refused with -32602 (only an unknown tool is a protocol error).
async function refused(client, name, args, message) {
  await assert.rejects(client.callTool({ name, arguments: args }), (error) => {
    assert.equal(error.code, -32602, `${name} ${JSON.stringify(args)}: ${error.message}`);
    if (message !== undefined) assert.ok(error.message.includes(message), error.message);
    return true;
  });
}

// A tool error with `code`, and `message` in its message when one is given.
async function toolError(client, name, args, code, message) {
  const { error, text } = await failed(client, name, args);
  assert.equal(error.code, code, `${name} ${JSON.stringify(args)}: ${text}`);
  if (message !== undefined) assert.ok(error.message.includes(message), error.message);
  return text;
}

// The bytes of a tools/call answer on the wire, as the server wrote them.
export function wireBytes(result) {
  return Buffer.byteLength(JSON.stringify({ jsonrpc: '2.0', id: 1, result }));
}

export async function checkTools(client, { project, tsProject, cProject, javadocProject }) {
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
    symbol: 'Cart', total: 1,
    items: [{ container: '', end_line: 24, file: 'src/shop/Cart.java', kind: 'class',
              language: 'java', line: 6, name: 'Cart', signature: 'public class Cart {' }],
  });
  // Every exact match (case counts) by file and line, with the total beside those within
  // `limit`.
  const prices = await ok(client, 'symbol_lookup', { symbol: 'price' });
  assert.deepEqual(prices.items.map((item) => [item.file, item.container, item.line]),
                   [['src/shop/Item.java', 'Item', 12], ['src/shop/pricing/PriceRule.java', 'PriceRule', 6]]);
  assert.equal(prices.total, 2);
  const one = await ok(client, 'symbol_lookup', { symbol: 'price', limit: 1 });
  assert.deepEqual(one.items, prices.items.slice(0, 1));
  assert.equal(one.total, 2);
  // `Class.method` names the member of one type.
  const dotted = await ok(client, 'symbol_lookup', { symbol: 'PriceRule.price' });
  assert.deepEqual(dotted.items, prices.items.slice(1));
  assert.equal(dotted.total, 1);
  assert.equal((await ok(client, 'symbol_lookup', { symbol: 'PriceRule.Kind' })).items[0].kind, 'enum');
  // Declarations come from the parse: a Javadoc example declares nothing.
  const doc = await ok(client, 'symbol_lookup', { symbol: 'Doc', path: javadocProject });
  assert.deepEqual([doc.items[0].line, doc.items[0].end_line], [7, 10]);
  await toolError(client, 'symbol_lookup', { symbol: 'Fake', path: javadocProject },
                  'VORN_SYMBOL_NOT_FOUND');
  // A `path` below the root narrows the lookup; the answer's paths still start at the root.
  const narrowed = await ok(client, 'symbol_lookup', { symbol: 'PriceRule', path: 'src/shop/pricing' });
  assert.equal(narrowed.items[0].file, 'src/shop/pricing/PriceRule.java');
  const search = await ok(client, 'symbol_search', { query: 'pri', limit: 5 });
  assert.deepEqual(search.items.map((item) => [item.name, item.container, item.kind]),
                   [['price', 'Item', 'method'], ['price', 'PriceRule', 'method'],
                    ['PriceRule', '', 'interface']]);
  assert.equal(search.limit, 5);
  assert.equal(search.mode, undefined);
  assert.equal((await ok(client, 'health', {})).warmed_up, true);
  const warm = await ok(client, 'warmup', {});
  assert.equal(warm.project_root, project);
  assert.deepEqual(warm.changed_files, []);
  assert.equal((await ok(client, 'health', {})).methods, undefined);

  // Java callers come from javac in the call_hierarchy mode (the default); the textual mode
  // has none for Java, and says so.
  const javaCallers = await ok(client, 'find_callers', { symbol: 'Item.price' });
  assert.equal(javaCallers.provider, 'java.compiler.callhierarchy.v1');
  assert.deepEqual(javaCallers.calls, [{ callee: 'Item.price', caller: 'total',
                                         file: 'src/shop/Cart.java', level: 1, line: 16 }]);
  assert.equal(javaCallers.unresolved, 0);
  await toolError(client, 'find_callers', { symbol: 'price', mode: 'textual' },
                  'LANGUAGE_UNSUPPORTED', 'java');
  // A path that names nothing is an error, not an empty answer.
  for (const name of ['repo_map', 'symbol_lookup', 'symbol_search', 'find_callers']) {
    const args = name === 'repo_map' ? { path: 'no/such/dir' }
               : name === 'symbol_search' ? { query: 'x', path: 'no/such/dir' }
               : { symbol: 'x', path: 'no/such/dir' };
    await toolError(client, name, args, 'PATH_NOT_FOUND', 'no/such/dir');
  }
  // TypeScript declarations are looked up too (outside the root, paths are absolute).
  const loadUser = await ok(client, 'symbol_lookup', { symbol: 'loadUser', path: tsProject });
  assert.deepEqual([loadUser.items[0].file, loadUser.items[0].language, loadUser.items[0].kind],
                   [path.join(tsProject, 'src', 'users.ts'), 'typescript', 'function']);
  // A tree without a file of the four languages says so, for both lookups.
  for (const [name, args] of [['symbol_lookup', { symbol: 'area', path: cProject }],
                              ['symbol_search', { query: 'area', path: cProject }]]) {
    const text = await toolError(client, name, args, 'LANGUAGE_UNSUPPORTED',
                                 'no Java, TypeScript, JavaScript or Python source file');
    assert.doesNotMatch(text, /symbol_search/, name);
  }

  // One page holds the whole small map, in path order; one byte per page gives one file per
  // page.
  const whole = await ok(client, 'repo_map', { detail: 'declarations' });
  assert.equal(whole.detail, 'declarations');
  assert.equal(whole.next_cursor, null);
  assert.equal(whole.remaining, 0);
  assert.deepEqual(whole.files.map((file) => file.path),
                   ['src/shop/Cart.java', 'src/shop/Item.java', 'src/shop/pricing/PriceRule.java']);
  assert.deepEqual((await ok(client, 'repo_map', {})).files, whole.files, 'fits: declarations');
  const pages = [];
  let cursor;
  do {
    const args = cursor === undefined ? { max_bytes: 1 } : { max_bytes: 1, cursor };
    const page = await ok(client, 'repo_map', { detail: 'declarations', ...args });
    assert.equal(page.files.length, 1);
    pages.push(...page.files);
    assert.equal(page.remaining, whole.files.length - pages.length);
    cursor = page.next_cursor;
  } while (cursor !== null);
  assert.deepEqual(pages, whole.files);
  // Too large for its page without a detail of its own: a summary of the directories.
  assert.ok(wireBytes(await client.callTool({ name: 'repo_map', arguments: {} })) > 1000);
  const summary = await ok(client, 'repo_map', { max_bytes: 1000 });
  assert.equal(summary.detail, 'summary');
  const declarationsIn = (directory) => whole.files
    .filter((file) => file.path.slice(0, file.path.lastIndexOf('/')) === directory)
    .reduce((sum, file) => sum + file.declarations.length, 0);
  assert.deepEqual(summary.directories,
                   [{ path: 'src/shop', files: 2, declarations: declarationsIn('src/shop') },
                    { path: 'src/shop/pricing', files: 1,
                      declarations: declarationsIn('src/shop/pricing') }]);
  const counts = await ok(client, 'repo_map', { detail: 'files' });
  assert.deepEqual(counts.files.map((file) => file.path), whole.files.map((file) => file.path));
  assert.deepEqual(counts.files[0], { path: 'src/shop/Cart.java', kinds: { class: 1, method: 3 } });
  assert.deepEqual(whole.files[0].declarations.map((d) => [d.kind, d.name, d.container]),
                   [['class', 'Cart', ''], ['method', 'addItem', 'Cart'], ['method', 'total', 'Cart'],
                    ['method', 'clear', 'Cart']]);
  assert.equal(whole.files[0].language, 'java');
  // A subdirectory or a single file; paths stay relative to the root.
  assert.deepEqual((await ok(client, 'repo_map', { path: 'src/shop/pricing' })).files,
                   whole.files.slice(2));
  assert.deepEqual((await ok(client, 'repo_map', { path: 'src/shop/Item.java' })).files,
                   whole.files.slice(1, 2));
  // Pages stay within max_bytes on the wire, text and structured content together.
  let measured = 0;
  for (const max of [2000, 5000]) {
    const result = await client.callTool({ name: 'repo_map',
                                           arguments: { detail: 'declarations', max_bytes: max } });
    if (result.structuredContent.files.length > 1) {
      assert.ok(wireBytes(result) <= max, `${max}`);
      ++measured;
    }
  }
  assert.ok(measured > 0, 'no page of several files was measured');

  // A cursor ("{generation}.{index}") past the end of its map is an error.
  const first = await ok(client, 'repo_map', { detail: 'declarations', max_bytes: 1 });
  const stale = first.next_cursor;
  const generation = stale.split('.')[0];
  await toolError(client, 'repo_map',
                  { detail: 'declarations', max_bytes: 1,
                    cursor: `${generation}.${whole.files.length + 1}` },
                  'COMMON_BAD_REQUEST', 'the cursor is past the end of the map');
  // A new listing replaces the kept map; the first one's cursor then makes its map again and
  // goes on with the same files.
  assert.notEqual((await ok(client, 'repo_map', { detail: 'declarations', max_bytes: 1 })).next_cursor,
                  stale);
  const rest = [];
  cursor = stale;
  do {
    const page = await ok(client, 'repo_map', { detail: 'declarations', max_bytes: 1, cursor });
    rest.push(...page.files);
    assert.equal(page.remaining, whole.files.length - 1 - rest.length);
    cursor = page.next_cursor;
  } while (cursor !== null);
  assert.deepEqual(rest, whole.files.slice(1));

  // A relative target starts at the project root; a search found twice needs replace_all.
  const item = path.join(project, 'src/shop/Item.java');
  const before = fs.readFileSync(item, 'utf8');
  const times = before.split('price').length - 1;
  assert.ok(times > 1);
  await toolError(client, 'apply_patch', { target: 'src/shop/Item.java', search: 'price', replace: 'cost' },
                  'SEARCH_AMBIGUOUS', `${times} times`);
  assert.equal(fs.readFileSync(item, 'utf8'), before);
  const patched = await ok(client, 'apply_patch', { target: 'src/shop/Item.java', search: 'price',
                                                    replace: 'cost', replace_all: true });
  assert.equal(patched.replacements, times);
  assert.equal(patched.target_file, 'src/shop/Item.java');
  assert.equal(patched.backup_file, 'src/shop/Item.java.patchlet.bak');
  assert.equal(fs.readFileSync(item, 'utf8'), before.replaceAll('price', 'cost'));
  assert.equal(fs.readFileSync(`${item}.patchlet.bak`, 'utf8'), before);
  assert.match(patched.diff, /^--- a\/src\/shop\/Item\.java\n\+\+\+ b\/src\/shop\/Item\.java\n@@ -\d+/);
  assert.ok(patched.diff.includes('+') && patched.diff.includes('cost'));
  // Outside the root nothing is written.
  const outside = path.join(path.dirname(project), 'outside.txt');
  fs.writeFileSync(outside, 'keep');
  for (const target of [outside, '../outside.txt']) {
    await toolError(client, 'apply_patch', { target, search: 'keep', replace: 'lost' },
                    'OUTSIDE_ROOT', 'outside the project root');
  }
  assert.equal(fs.readFileSync(outside, 'utf8'), 'keep');

  const missing = await failed(client, 'symbol_lookup', { symbol: 'NoSuchThing' });
  assert.equal(missing.error.code, 'VORN_SYMBOL_NOT_FOUND');
  assert.match(missing.text, /^VORN_SYMBOL_NOT_FOUND: .*symbol_search/);
  const missingSearch = await failed(client, 'symbol_search', { query: 'zzzqqq' });
  assert.equal(missingSearch.error.code, 'VORN_SYMBOL_NOT_FOUND');
  assert.doesNotMatch(missingSearch.text, /symbol_search/);
  const miss = await failed(client, 'apply_patch',
                            { target: 'src/shop/Cart.java', search: 'no such text', replace: 'x' });
  assert.equal(miss.error.code, 'PATCHLET_SEARCH_MISS');
  assert.match(miss.text, /exact text/);

  // Arguments that break the input schema are tool errors the model can read.
  for (const [name, args, words] of [
    ['symbol_lookup', {}, 'argument `symbol` is required'],
    ['symbol_lookup', { symbol: 7 }, 'argument `symbol` must be a string'],
    ['symbol_search', { query: 'x', limit: 500 }, 'argument `limit` must be at most 50'],
    ['find_callers', { symbol: 'x', mode: 'guess' }, 'argument `mode` must be one of'],
    ['repo_map', { max_bytes: 5000000 }, 'argument `max_bytes` must be at most 1000000'],
    ['repo_map', { detail: 'everything' }, 'argument `detail` must be one of'],
    ['repo_map', { cursor: 'not a cursor' }, 'unknown cursor'],
    ['health', { verbose: true }, 'unknown argument `verbose`'],
  ]) {
    await toolError(client, name, args, 'COMMON_BAD_REQUEST', words);
  }
  await refused(client, 'no_such_tool', {});

  // `path` points one call at another project: callers through the real language server,
  // by default from its call hierarchy (no import line), or textually when asked.
  const callers = await ok(client, 'find_callers', { symbol: 'loadUser', path: tsProject });
  assert.equal(callers.provider, 'ts.lsp.callhierarchy.v1');
  assert.ok(callers.calls.length >= 5, JSON.stringify(callers));
  for (const edge of callers.calls) {
    assert.equal(edge.callee, 'loadUser');
    // Outside the root, paths in answers are absolute.
    assert.equal(edge.file, path.join(tsProject, 'src', 'app.ts'));
    assert.notEqual(edge.line, 1, 'the import line is not a call');
  }
  const textual = await ok(client, 'find_callers',
                           { symbol: 'loadUser', path: tsProject, mode: 'textual' });
  assert.equal(textual.provider, 'ts.lsp.calls.v1');
  assert.ok(textual.calls.some((edge) => edge.line === 1), JSON.stringify(textual));
}
