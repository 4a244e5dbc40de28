// The checker behind bench/graph_modes.cc: the real call sites of a function, found with the
// type checker of the pinned `typescript` package, and the innermost named function around
// each. Every .ts/.tsx file below ROOT (node_modules and declaration files left out) is one
// program; the functions named SYMBOL are those declared by a function declaration or by a
// variable bound to an arrow function or function expression; a call site is a call or
// `new` whose callee resolves (through imports and re-exports) to one of them.
// With DEPTH above 1, the callers found are followed level by level: the functions whose
// bodies hold the call sites of one level are the targets of the next (each function once,
// on the first level that reaches it; "<module>" callers end there).
// Prints one JSON line: {"sites": [{"file", "line", "caller", "callee", "level"}...]} (file
// relative to ROOT, line from 1; caller "<module>" outside any named function).
//
// Usage: node bench/graph_checker.mjs ROOT SYMBOL [DEPTH]
import { createRequire } from "node:module";
import { readdirSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";

const require = createRequire(import.meta.url);
const ts = require("typescript");
const [given, name, depthText] = process.argv.slice(2);
const depth = Math.max(1, Number(depthText ?? 1));
const root = resolve(given);

function sources(dir, out = []) {
  for (const entry of readdirSync(dir)) {
    if (entry === "node_modules") continue;
    const path = join(dir, entry);
    const st = statSync(path);
    if (st.isDirectory()) sources(path, out);
    else if (/\.tsx?$/.test(entry) && !entry.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

const files = sources(root);
const program = ts.createProgram(files, {
  noEmit: true,
  target: ts.ScriptTarget.ES2020,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Node10,
  skipLibCheck: true,
  strict: false,
});
const checker = program.getTypeChecker();

// One symbol per function, whether reached through an import, a re-export or its own module.
function resolved(symbol) {
  if (!symbol) return symbol;
  if (symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  return checker.getExportSymbolOfSymbol(symbol);
}

// The functions named `name`.
const targets = new Set();
function isFunctionValue(node) {
  return node && (ts.isArrowFunction(node) || ts.isFunctionExpression(node));
}
for (const file of program.getSourceFiles()) {
  if (file.isDeclarationFile) continue;
  ts.forEachChild(file, function visit(node) {
    const declares =
      (ts.isFunctionDeclaration(node) && node.name?.text === name) ||
      (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.name.text === name &&
        isFunctionValue(node.initializer));
    if (declares) {
      const symbol = resolved(checker.getSymbolAtLocation(node.name));
      if (symbol) targets.add(symbol);
    }
    ts.forEachChild(node, visit);
  });
}

function nameText(node) {
  return node && (ts.isIdentifier(node) || ts.isStringLiteral(node) || ts.isPrivateIdentifier(node))
    ? node.text
    : null;
}

// The innermost named function around `node`: a declaration's own name, a method's or
// accessor's, a constructor's class, the variable or property a function value is bound to;
// anonymous functions (callbacks) are looked through. `at` is the name's node (none for
// "<module>").
function enclosing(node) {
  for (let n = node.parent; n; n = n.parent) {
    if (ts.isFunctionDeclaration(n) && n.name) return { name: n.name.text, at: n.name };
    if (ts.isMethodDeclaration(n) || ts.isGetAccessor(n) || ts.isSetAccessor(n)) {
      const text = nameText(n.name);
      if (text) return { name: text, at: n.name };
    }
    if (ts.isConstructorDeclaration(n) && n.parent.name) return { name: n.parent.name.text, at: n.parent.name };
    if (isFunctionValue(n) || (ts.isFunctionExpression(n) && n.name)) {
      if (ts.isFunctionExpression(n) && n.name) return { name: n.name.text, at: n.name };
      const parent = n.parent;
      if (ts.isVariableDeclaration(parent) && ts.isIdentifier(parent.name)) return { name: parent.name.text, at: parent.name };
      if ((ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent)) && nameText(parent.name)) {
        return { name: nameText(parent.name), at: parent.name };
      }
    }
  }
  return { name: "<module>", at: null };
}

const ours = new Set(files.map((f) => resolve(f)));
const sites = [];
const followed = new Set(targets);
let level = new Map([...targets].map((t) => [t, name]));  // target -> its name
for (let n = 1; n <= depth && level.size > 0; ++n) {
  const next = new Map();
  for (const file of program.getSourceFiles()) {
    if (file.isDeclarationFile || !ours.has(resolve(file.fileName))) continue;
    ts.forEachChild(file, function visit(node) {
      if (ts.isCallExpression(node) || ts.isNewExpression(node)) {
        let callee = node.expression;
        while (ts.isParenthesizedExpression(callee) || ts.isNonNullExpression(callee)) callee = callee.expression;
        const at = ts.isPropertyAccessExpression(callee) ? callee.name : callee;
        const symbol = resolved(checker.getSymbolAtLocation(at));
        if (symbol && level.has(symbol)) {
          const line = file.getLineAndCharacterOfPosition(at.getStart(file)).line + 1;
          const caller = enclosing(node);
          sites.push({ file: relative(root, resolve(file.fileName)), line, caller: caller.name, callee: level.get(symbol), level: n });
          const callerSymbol = caller.at && resolved(checker.getSymbolAtLocation(caller.at));
          if (callerSymbol && !followed.has(callerSymbol)) {
            followed.add(callerSymbol);
            next.set(callerSymbol, caller.name);
          }
        }
      }
      ts.forEachChild(node, visit);
    });
  }
  level = next;
}
console.log(JSON.stringify({ sites }));
