#!/usr/bin/env bash
# demo-trees.sh [DIR]: writes the demo trees of the README's protocol reference into DIR
# (default /tmp/vorn-demo), replacing any that are there: `shop`, a Java project with a
# README.md that the patch examples edit; `web`, a TypeScript project for graph.calls; and
# `lib`, a TypeScript project whose calls run two levels deep, for the call hierarchy.
set -euo pipefail
dir="${1:-/tmp/vorn-demo}"
rm -rf "$dir/shop" "$dir/web" "$dir/lib"
mkdir -p "$dir/shop/src/main/java/shop" "$dir/web/src" "$dir/lib/src"

cat >"$dir/shop/README.md" <<'TEXT'
A tiny shop: items and a cart.
TEXT
cat >"$dir/shop/src/main/java/shop/Item.java" <<'TEXT'
package shop;

public class Item {
  private final String name;
  private final int price;

  public Item(String name, int price) {
    this.name = name;
    this.price = price;
  }

  public int price() {
    return price;
  }
}
TEXT
cat >"$dir/shop/src/main/java/shop/Cart.java" <<'TEXT'
package shop;

import java.util.ArrayList;
import java.util.List;

public class Cart {
  private final List<Item> items = new ArrayList<>();

  public void addItem(Item item) {
    items.add(item);
  }

  public int total() {
    int sum = 0;
    for (Item item : items) sum += item.price();
    return sum;
  }
}
TEXT

cat >"$dir/web/tsconfig.json" <<'TEXT'
{ "compilerOptions": { "strict": true, "noEmit": true, "target": "ES2020" }, "include": ["src"] }
TEXT
cat >"$dir/web/src/format.ts" <<'TEXT'
export function formatPrice(cents: number): string {
  return (cents / 100).toFixed(2);
}
TEXT
cat >"$dir/web/src/cart.ts" <<'TEXT'
import { formatPrice } from "./format";

export function renderTotal(total: number): string {
  return "Total: " + formatPrice(total);
}
TEXT

cat >"$dir/lib/tsconfig.json" <<'TEXT'
{ "compilerOptions": { "strict": true, "noEmit": true, "target": "ES2020" }, "include": ["src"] }
TEXT
cat >"$dir/lib/src/lib.ts" <<'TEXT'
export function identity<T>(value: T): T {
  return value;
}

export class Store {
  save(item: string): boolean {
    return record(item);
  }
}

export function record(item: string): boolean {
  return item.length > 0;
}

export const format = (value: number): string => identity(String(value));

export function countdown(n: number): number {
  return n <= 0 ? 0 : countdown(n - 1);
}
TEXT
cat >"$dir/lib/src/app.ts" <<'TEXT'
import { identity, Store, record, format, countdown } from "./lib";

export function run(items: string[]) {
  items.forEach((item) => {
    identity(item);
  });
}

function setup() {
  return new Store();
}
const after = identity(1);

export function top() {
  middle();
  setup().save("a");
}

function middle() {
  record("x");
}

top();
countdown(format(after).length);
TEXT
echo "demo trees written: $dir/shop $dir/web $dir/lib"
