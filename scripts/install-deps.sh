#!/usr/bin/env bash
# install-deps.sh [--tests] PACKAGE...
# Installs the Debian packages given as arguments that are missing, and the project's npm
# packages: those the service needs (package.json's "dependencies"), and with --tests also
# the tests' and benchmarks' ("devDependencies") and cargo for the reference programs.
# Works as root or through sudo; otherwise prints the one command that is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=false
if [ "${1:-}" = --tests ]; then
  tests=true
  shift
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if $tests; then
  command -v cargo >/dev/null 2>&1 || missing+=(cargo)
fi
# npm fetches the pinned packages over TLS, which needs the system's certificates.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm ca-certificates)

if [ ${#missing[@]} -gt 0 ]; then
  install=(apt-get install -y --no-install-recommends "${missing[@]}")
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    sudo=(sudo)
  else
    echo "Missing packages; install them first:" >&2
    if command -v sudo >/dev/null 2>&1; then
      echo "  sudo apt-get update && sudo ${install[*]}" >&2
    else
      echo "  su -c 'apt-get update && ${install[*]}'   (as root)" >&2
    fi
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" -qq
fi

# The npm packages pinned by package.json and the lockfile: typescript-language-server,
# typescript, pyright and the tree-sitter grammars the syntax map compiles in for the service;
# for the tests also the JSON test suite, the TypeScript sources of the graph benchmarks (rxjs,
# mobx) and the MCP client libraries of the vorn_mcp tests.
# npm ci empties node_modules first, so the service's set alone is installed only when the
# tests' set is not there already.
if [ -f package.json ]; then
  test_set_installed() {
    node -e '
      const fs = require("fs");
      const wanted = Object.keys(require("./package.json").devDependencies || {});
      process.exit(wanted.every((name) => fs.existsSync(`node_modules/${name}/package.json`)) ? 0 : 1);'
  }
  if [ ! -x node_modules/.bin/typescript-language-server ] || [ ! -x node_modules/.bin/pyright-langserver ] ||
     [ ! -f node_modules/tree-sitter-java/src/parser.c ] ||
     [ package-lock.json -nt node_modules/.package-lock.json ]; then
    if $tests || test_set_installed; then
      npm ci --no-audit --no-fund --loglevel=error
    else
      npm ci --omit=dev --no-audit --no-fund --loglevel=error
    fi
  elif $tests && ! test_set_installed; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
  # npm ci --loglevel=error hides the server's own warning about an older Node.js.
  node -e '
    const server = require("./node_modules/typescript-language-server/package.json");
    const wanted = (server.engines || {}).node || "";
    const major = /(\d+)/.exec(wanted);
    if (major && Number(process.versions.node.split(".")[0]) < Number(major[1])) {
      console.log(`Note: Node.js ${process.versions.node} is older than the ${wanted} that ` +
                  `typescript-language-server ${server.version} declares; ` +
                  "the tests pass on 18.20, but a newer Node.js is safer.");
    }'
fi
