#!/usr/bin/env python3
"""Reassigns the code lengths of the 19 large code tables from measured symbol counts.

For the tables with more than 64 symbols the format fixes only how many codes
of each length a table has (and a few pinned short codes); which symbol gets
which length is this implementation's choice. Given a table's fixed multiset
of lengths and the counts of its symbols, the total number of bits is least
when the most frequent symbol gets the shortest length, the next one the next
shortest, and so on. This script does that from the encoder's table report
(zltcoder rewrites codetable_codes.cpp in its current directory after every
file, with the use count of every symbol of every table since it started):

  - the pinned symbols keep the shortest lengths, in their listed order;
  - the other symbols are ranked by count, most used first; ties (unused
    symbols above all) keep the order of the magnitude model of
    tools/gen_code_lengths.py, so rare symbols stay where the model put them;
  - a table used fewer than --min-uses times in total keeps its lengths, since
    so few counts rank nothing reliably.

Several reports are added up (e.g. one per profile). The generated block of
src/libzlt/format/huffman_tables_data.cpp (from "// Tables of more than 64 symbols." to
the end of the BIGV3 lengths) is rewritten in place unless --dry-run is given.
Prints per table its uses and the bits those uses cost under the old and the
new lengths.

Usage: tools/tune_code_tables.py [--data FILE] [--min-uses N] [--dry-run]
                                 [--note TEXT]... REPORT [REPORT ...]
"""

import argparse
import os
import re
import sys
import textwrap
from fractions import Fraction

# No bytecode cache beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_code_lengths as model  # noqa: E402  (the fixed plans, pins and model ranks)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DATA = os.path.join(ROOT, "common", "huffman_tables_data.cpp")
BLOCK_START = "// Tables of more than 64 symbols."
LAST_TABLE = "BIGV3"

HEADER_RE = re.compile(r"^\s*table:\s+(\w+)\s+\((-?\d+)\.\.\.(-?\d+)\)\s*$")
# "%3u: %3d%10lu=%11.8f%%  %2u": the value takes exactly three characters for
# every table (values -32..255), so the count starts right after it even when
# it fills its ten columns.
SYMBOL_RE = re.compile(r"^\s*(\d+): (.{3})\s*(\d+)=")


def parse_report(path):
    """Returns {table name: [use count per symbol]} of one table report."""
    tables = {}
    name = None
    lo = hi = 0
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = HEADER_RE.match(line)
            if m:
                name, lo, hi = m.group(1), int(m.group(2)), int(m.group(3))
                tables[name] = [0] * (hi - lo + 1)
                continue
            if name is None:
                continue
            if line.startswith("MAKE_TABLE_VEC") or line.startswith("*/"):
                name = None
                continue
            m = SYMBOL_RE.match(line)
            if m:
                symbol, value, count = int(m.group(1)), int(m.group(2)), int(m.group(3))
                if symbol >= len(tables[name]) or value != lo + symbol:
                    sys.exit(f"{path}: table {name}: unexpected line {line.rstrip()!r}")
                tables[name][symbol] = count
    return tables


def read_lengths(text, name, count):
    m = re.search(r"constexpr uint8_t %s_LENGTHS\[%d\] = \{([^}]*)\};" % (name, count), text)
    if not m:
        sys.exit(f"no {name}_LENGTHS[{count}] in the table data")
    values = [int(v) for v in m.group(1).replace("\n", " ").split(",") if v.strip()]
    if len(values) != count:
        sys.exit(f"{name}: {len(values)} lengths for {count} symbols")
    return values


def plan_lengths(plan):
    pool = []
    for item in plan.split():
        n, length = (int(v) for v in item.split("x"))
        pool += [length] * n
    return sorted(pool)


def assign(counts, pool, pinned, key):
    """Lengths by rank of count; pinned symbols first; ties by the model rank."""
    n = len(counts)
    rest = sorted((s for s in range(n) if s not in pinned),
                  key=lambda s: (-counts[s], key(s), s))
    lengths = [0] * n
    for symbol, length in zip(list(pinned) + rest, pool):
        lengths[symbol] = length
    return lengths


def bits(counts, lengths):
    return sum(c * l for c, l in zip(counts, lengths))


def format_block(new_lengths, note):
    intro = (
        BLOCK_START[len("// "):] + " The format fixes how many codes of each length these "
        "tables have (and a few short codes pinned to the all-zero tuple); which "
        "symbol gets which length is ours to choose. The pinned symbols take the "
        "shortest lengths; the others take the remaining lengths, shortest first, "
        "in the order of how often the encoder used them on a corpus of real "
        "recordings (music of several kinds and speech, tools/fetch_corpus.sh): "
        "for fixed lengths that order gives the fewest bits. Symbols used equally "
        "often (the unused ones above all), and all symbols of a table the corpus "
        "used too rarely to rank, keep the order of a magnitude model in which "
        "small samples are most likely: each symbol decomposes into its samples "
        "and ranks by the sum of their magnitudes, ties in increasing symbol order:")
    out = textwrap.wrap(intro, width=80, initial_indent="// ", subsequent_indent="// ")
    out += [
        "//   Q11..Q14   four samples -1..1: s = (x0+1) + 3(x1+1) + 9(x2+1) + 27(x3+1);",
        "//              symbol 40 (all zero) pinned in Q11, Q12, Q13",
        "//   Q21..Q24   three samples -2..2: s = (x0+2) + 5(x1+2) + 25(x2+2);",
        "//              symbol 62 pinned in Q22, Q23, Q24",
        "//   Q41/Q42    two samples -4..4: s = (x0+4) + 9(x1+4); symbol 40 pinned in Q42",
        "//   Q51/Q52    two samples -5..5: s = (x0+5) + 11(x1+5); symbol 60 pinned in Q52",
        "//   Q71/Q72    two samples -7..7: s = (x0+7) + 15(x1+7); symbol 112 pinned in Q72",
        "//   BIG3/BIG4  high parts hi = (s>>4) - 8 and (s&15) - 8, magnitude |hi + 0.5|",
        "//              (-1 and 0 equally small); symbol 135 pinned in BIG4",
        "//   BIGV1..3   three magnitude classes, magnitude |e| per sample with e the",
        "//              sample's significant-bit count relative to h: classes k = 0..5",
        "//              of s < 216 (k = s%6, (s/6)%6, s/36) give e = 5 - k, the uniform",
        "//              symbols 215 - E (216..225) give e = E for all three samples;",
        "//              symbols 215, 216 pinned in BIGV1, 215..218 in BIGV3",
        "// tools/gen_code_lengths.py writes the model's own assignment, the starting",
        "// point of the tuning; tools/tune_code_tables.sh repeats the measurement.",
    ]
    for line in note:
        out.append("// " + line if line else "//")
    out += ["", "// Generated by tools/tune_code_tables.py; do not edit."]
    for name, count, _key, _plan, _pinned in model.TABLES:
        lengths = new_lengths[name]
        per_row = model.ROW.get(count, 16)
        out.append(f"constexpr uint8_t {name}_LENGTHS[{count}] = {{")
        for start in range(0, count, per_row):
            row = lengths[start:start + per_row]
            out.append("    " + " ".join(f"{v:2d}," for v in row))
        out.append("};")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("reports", nargs="+", metavar="REPORT")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--min-uses", type=int, default=200)
    ap.add_argument("--dry-run", action="store_true")
    ap.add_argument("--note", action="append", default=[],
                    help="a line for the block's comment (repeatable)")
    args = ap.parse_args()

    totals = {}
    for path in args.reports:
        for name, counts in parse_report(path).items():
            if name in totals:
                if len(totals[name]) != len(counts):
                    sys.exit(f"{path}: table {name} has {len(counts)} symbols, not {len(totals[name])}")
                totals[name] = [a + b for a, b in zip(totals[name], counts)]
            else:
                totals[name] = counts

    with open(args.data, encoding="utf-8") as f:
        text = f.read()

    new_lengths = {}
    old_total = new_total = 0
    print(f"{'table':6} {'uses':>10} {'bits before':>12} {'bits after':>12} {'saved':>7}")
    for name, count, key, plan, pinned in model.TABLES:
        old = read_lengths(text, name, count)
        pool = plan_lengths(plan)
        if sorted(old) != pool:
            sys.exit(f"{name}: the current lengths are not the table's fixed length counts")
        if sum(Fraction(1, 2 ** length) for length in pool) != 1:
            sys.exit(f"{name}: the fixed lengths do not form a complete prefix code")
        for i, s in enumerate(pinned):
            if old[s] != pool[i]:
                sys.exit(f"{name}: pinned symbol {s} has length {old[s]}, not {pool[i]}")
        counts = totals.get(name)
        if counts is None:
            sys.exit(f"{name}: not in the table report")
        if len(counts) != count:
            sys.exit(f"{name}: {len(counts)} symbols in the report, {count} in the table data")
        uses = sum(counts)
        if uses < args.min_uses:
            new = old
        else:
            new = assign(counts, pool, pinned, key)
        new_lengths[name] = new
        b0, b1 = bits(counts, old), bits(counts, new)
        old_total += b0
        new_total += b1
        saved = f"{100.0 * (b0 - b1) / b0:6.2f}%" if b0 else "    -  "
        kept = "  (kept: too few uses)" if uses < args.min_uses else ""
        print(f"{name:6} {uses:10d} {b0:12d} {b1:12d} {saved}{kept}")
    saved = f"{100.0 * (old_total - new_total) / old_total:6.2f}%" if old_total else "   -"
    print(f"{'all':6} {'':10} {old_total:12d} {new_total:12d} {saved}")

    start = text.find(BLOCK_START)
    last = text.find(f"constexpr uint8_t {LAST_TABLE}_LENGTHS[")
    if start < 0 or last < start:
        sys.exit("the generated block was not found in the table data")
    end = text.find("};\n", last)
    if end < 0:
        sys.exit(f"the end of {LAST_TABLE}_LENGTHS was not found")
    end += 3
    updated = text[:start] + format_block(new_lengths, args.note) + text[end:]
    if args.dry_run:
        return
    if updated != text:
        with open(args.data, "w", encoding="utf-8") as f:
            f.write(updated)
        print(f"rewrote {os.path.relpath(args.data, ROOT)}")
    else:
        print("lengths unchanged")


if __name__ == "__main__":
    main()
