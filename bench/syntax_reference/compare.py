"""Compares the syntax map's declarations with a parser's, for bench/syntax_bench.sh.

    python3 compare.py NAME OURS.tsv REFERENCE.tsv [SHOWN]

Both files hold tab-separated lines path kind name line end_line container. Files the
reference could not parse ("#unparsed") and files the map skipped ("#skipped") are left out of
both sides and counted. Prints the counts, the two ratios against the 99.9% targets, and up
to SHOWN differences of each side.
"""
import collections
import sys


def read(path, marker):
    rows, left_out = collections.Counter(), set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == marker:
                left_out.add(fields[1])
            elif not fields[0].startswith("#"):
                rows[tuple(fields)] += 1
    return rows, left_out


def main():
    name, ours_path, ref_path = sys.argv[1:4]
    shown = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    ours, skipped = read(ours_path, "#skipped")
    ref, unparsed = read(ref_path, "#unparsed")
    left_out = skipped | unparsed
    ours = collections.Counter({k: v for k, v in ours.items() if k[0] not in left_out})
    ref = collections.Counter({k: v for k, v in ref.items() if k[0] not in left_out})
    found = sum((ours & ref).values())
    ours_only = ours - ref
    missed = ref - ours
    n_ours, n_ref = sum(ours.values()), sum(ref.values())
    recall = found / n_ref if n_ref else 1.0
    precision = found / n_ours if n_ours else 1.0
    ok = recall >= 0.999 and precision >= 0.999
    print(f"{name}: reference={n_ref} ours={n_ours} found={found} "
          f"ours_only={sum(ours_only.values())} missed={sum(missed.values())} "
          f"found/reference={recall:.5f} found/ours={precision:.5f} (targets 0.999: "
          f"{'met' if ok else 'NOT met'}) files_left_out: unparsed_by_reference={len(unparsed)} "
          f"skipped_by_map={len(skipped)}")
    for label, rows in (("ours only", ours_only), ("missed", missed)):
        for row in sorted(rows)[:shown]:
            print(f"  {label}: {' | '.join(row)}")


main()
