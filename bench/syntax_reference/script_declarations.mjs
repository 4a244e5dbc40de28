// The declarations the TypeScript compiler's parser finds, in the syntax map's terms, for
// bench/syntax_bench.sh:
//   node script_declarations.mjs NODE_MODULES ROOT FILE_LIST > declarations.tsv
// FILE_LIST holds one path relative to ROOT per line (.ts, .tsx, .mts, .cts, .js, .jsx, .mjs,
// .cjs). Prints one line per declaration, tab-separated: path kind name line end_line
// container; a file with syntax errors prints "#unparsed path".
import { readFileSync, writeSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [nodeModules, root, list] = process.argv.slice(2);
const require = createRequire(path.join(nodeModules, "noop.js"));
const ts = require("typescript");

function scriptKind(file) {
  const ext = path.extname(file);
  if (ext === ".tsx") return ts.ScriptKind.TSX;
  if (ext === ".jsx") return ts.ScriptKind.JSX;
  if ([".js", ".mjs", ".cjs"].includes(ext)) return ts.ScriptKind.JS;
  return ts.ScriptKind.TS;
}

function nameText(name, sf) {
  if (ts.isIdentifier(name) || ts.isPrivateIdentifier(name)) return name.text;
  if (ts.isStringLiteral(name) || ts.isNumericLiteral(name)) return name.text;
  return name.getText(sf);
}

const isFunctionValue = (n) => n && (ts.isArrowFunction(n) || ts.isFunctionExpression(n));

let out = "";
function flush() {
  writeSync(1, out);
  out = "";
}

for (const rel of readFileSync(list, "utf8").split("\n").filter(Boolean)) {
  const text = readFileSync(path.join(root, rel), "utf8");
  const sf = ts.createSourceFile(rel, text, ts.ScriptTarget.Latest, true, scriptKind(rel));
  if (sf.parseDiagnostics.length > 0) {
    out += `#unparsed\t${rel}\n`;
    continue;
  }
  const line = (pos) => sf.getLineAndCharacterOfPosition(pos).line + 1;
  const containers = [];
  const emit = (kind, name, nameNode, node) => {
    out += `${rel}\t${kind}\t${name}\t${line(nameNode.getStart(sf))}\t${line(node.end)}\t${containers.join(".")}\n`;
  };
  const visit = (node, className) => {
    let push = null;
    let cls = className;
    if (ts.isClassDeclaration(node) || ts.isClassExpression(node)) {
      cls = "";
      if (node.name && ts.isClassDeclaration(node)) {
        emit("class", node.name.text, node.name, node);
        push = node.name.text;
        cls = push;
      } else if (ts.isVariableDeclaration(node.parent) && node.parent.initializer === node &&
                 ts.isIdentifier(node.parent.name)) {
        push = node.parent.name.text;  // the declaration was emitted for the variable
        cls = push;
      } else if (node.name) {
        cls = node.name.text;
      }
    } else if (ts.isInterfaceDeclaration(node)) {
      emit("interface", node.name.text, node.name, node);
      push = node.name.text;
    } else if (ts.isEnumDeclaration(node)) {
      emit("enum", node.name.text, node.name, node);
      push = node.name.text;
    } else if (ts.isTypeAliasDeclaration(node)) {
      emit("type", node.name.text, node.name, node);
    } else if (ts.isFunctionDeclaration(node) && node.name) {
      emit("function", node.name.text, node.name, node);
    } else if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer) {
      if (isFunctionValue(node.initializer)) emit("function", node.name.text, node.name, node);
      if (ts.isClassExpression(node.initializer)) emit("class", node.name.text, node.name, node);
    } else if (ts.isClassLike(node.parent)) {
      if (ts.isConstructorDeclaration(node)) {
        const keyword = node.getChildren(sf).find((c) => c.kind === ts.SyntaxKind.ConstructorKeyword);
        emit("constructor", className || "constructor", keyword || node, node);
      } else if (ts.isMethodDeclaration(node) || ts.isGetAccessorDeclaration(node) ||
                 ts.isSetAccessorDeclaration(node)) {
        emit("method", nameText(node.name, sf), node.name, node);
      } else if (ts.isPropertyDeclaration(node) && isFunctionValue(node.initializer)) {
        emit("method", nameText(node.name, sf), node.name, node);
      }
    }
    if (push !== null) containers.push(push);
    ts.forEachChild(node, (child) => visit(child, cls));
    if (push !== null) containers.pop();
  };
  visit(sf, "");
  if (out.length > 1 << 20) flush();
}
flush();
