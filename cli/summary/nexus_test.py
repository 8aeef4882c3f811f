#!/usr/bin/env python3
"""ev.sum --nexus read back by Biopython: every internal node of the target carries its annotations, with
the figures of the summary table, and the tree keeps its taxa and branch lengths.

usage: nexus_test.py RANMOR GENDATA"""
import csv
import os
import subprocess
import sys
import tempfile

from Bio import Phylo

ranmor, gendata = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
with tempfile.TemporaryDirectory() as d:
    subprocess.run([gendata, d, "10", "80", "balanced", "40", "4", "0", "dense", "3"], check=True)
    # A name that must be quoted in NEXUS, and one holding a quote.
    for name in ("trees.tab", "records.tab"):
        text = open(f"{d}/{name}").read().replace("sp1\n", "sp 1\n").replace("sp2\n", "sp'2\n")
        open(f"{d}/{name}", "w").write(text)
    subprocess.run([ranmor, "ev.flip", "--seed", "1", "-r", "2", "-o", "recs.tab"], cwd=d, check=True)
    out = subprocess.run([ranmor, "ev.sum", "-i", "recs.tab", "--nexus", "sum.nex"], cwd=d, check=True,
                         capture_output=True, text=True).stdout
    table = {r["Node"]: r for r in csv.DictReader(out.splitlines(), delimiter="\t")}

    # The target's clades from trees.tab, as sets of taxa, to find each table row's node in the NEXUS tree.
    with open(f"{d}/trees.tab") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["Tree"] == "tree0"]
    ancestor = {r["Node"]: r["Ancestor"] for r in rows}
    below = {r["Node"]: set() for r in rows}
    lengths = {}
    for r in rows:
        if r["Terminal"]:
            lengths[r["Terminal"]] = float(r["Length"])
            n = r["Node"]
            while n != "-1":
                below[n].add(r["Terminal"])
                n = ancestor[n]
    clade_of = {frozenset(v): k for k, v in below.items() if k in table}

    tree = Phylo.read(f"{d}/sum.nex", "nexus")
    # Biopython keeps a quoted name's quotes; NEXUS readers take 'it''s' as it's.
    for t in tree.get_terminals():
        if len(t.name) > 1 and t.name[0] == t.name[-1] == "'":
            t.name = t.name[1:-1].replace("''", "'")
    names = sorted(t.name for t in tree.get_terminals())
    assert names == sorted(["sp0", "sp 1", "sp'2"] + [f"sp{i}" for i in range(3, 10)]), names
    seen = 0
    for c in tree.find_clades():
        if c.is_terminal():
            assert abs(c.branch_length - lengths[c.name]) < 1e-6, (c.name, c.branch_length)
            continue
        taxa = frozenset(t.name for t in c.get_terminals())
        row = table[clade_of[taxa]]
        note = dict(kv.split("=") for kv in c.comment.strip("[]").lstrip("&").split(","))
        want = {k: row[c2] for k, c2 in [("support", "Support"), ("vic", "Vic"), ("symp", "Symp"),
                                          ("point", "Point"), ("found", "Found"), ("none", "None")]}
        assert note == want, (note, want)
        seen += 1
    assert seen == len(table) == 9, (seen, len(table))
print("ok")
