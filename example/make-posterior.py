#!/usr/bin/env python3
"""Makes the example posterior sample: posterior.nex and its consensus, posterior-consensus.tre.

The trees are not inferred from data. They come from a small Metropolis sampler whose target is made up
for the example: trees close to nothofagus.tre (in clades and branch lengths) are more probable, and the
subgenus Lophozonia is constrained to be a clade, as a Bayesian analysis would be told to keep it. The
chain starts from a random tree, so its first samples are a burn-in that a user should drop. Samples are
written as a Bayesian program writes them: a NEXUS trees block with a translate table, unrooted trees
([&U], three descendants at the root, which is the base of Lophozonia), one tree every 100
generations.

The consensus is the majority-rule consensus of the samples after a burn-in of 25%, rooted between
Lophozonia and the other subgenera, with each clade's share of the samples as its label and the mean of
its branch lengths. Run from anywhere: python3 example/make-posterior.py (the outputs are written beside
this script; the same seed gives the same files).
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 2026
GENERATIONS = 30000
SAMPLE_EVERY = 100
BURNIN = 0.25
CLADE_WEIGHT = 3.0  # log-probability lost per clade that the reference tree lacks or has more
LENGTH_SD = 0.35  # spread of a branch length around its reference value, on the log scale
LOPHOZONIA = {"Nothofagus_obliqua", "Nothofagus_alpina", "Nothofagus_glauca", "Nothofagus_moorei",
              "Nothofagus_cunninghamii", "Nothofagus_menziesii"}


class Node:
    def __init__(self, name=None, kids=None, length=1.0):
        self.name = name
        self.kids = kids or []
        self.length = length


def parse(text):
    """A tree in parenthetical notation with names and lengths (no quotes, no comments)."""
    pos = 0

    def node():
        nonlocal pos
        if text[pos] == "(":
            pos += 1
            kids = [node()]
            while text[pos] == ",":
                pos += 1
                kids.append(node())
            assert text[pos] == ")"
            pos += 1
            n = Node(kids=kids)
        else:
            start = pos
            while text[pos] not in ",():;":
                pos += 1
            n = Node(name=text[start:pos])
        if text[pos] == ":":
            pos += 1
            start = pos
            while text[pos] not in ",();":
                pos += 1
            n.length = float(text[start:pos])
        return n

    return node()


def leaves(n):
    return [n.name] if not n.kids else [x for k in n.kids for x in leaves(k)]


def clades(root):
    """Each non-root internal node's terminals, with its branch length."""
    out = {}

    def walk(n):
        s = frozenset([n.name]) if not n.kids else frozenset().union(*[walk(k) for k in n.kids])
        if n is not root and n.kids:
            out[s] = n.length
        return s

    walk(root)
    return out


def leaf_lengths(root):
    out = {}

    def walk(n):
        if not n.kids:
            out[n.name] = n.length
        for k in n.kids:
            walk(k)

    walk(root)
    return out


def copy(n):
    return Node(n.name, [copy(k) for k in n.kids], n.length)


def log_target(t, ref_clades, ref_leaves):
    got = clades(t)
    lp = -CLADE_WEIGHT * len(set(got) ^ set(ref_clades))
    for s, length in got.items():
        lp -= (math.log(length / ref_clades.get(s, 0.1))) ** 2 / (2 * LENGTH_SD ** 2)
    for name, length in leaf_lengths(t).items():
        lp -= (math.log(length / ref_leaves[name])) ** 2 / (2 * LENGTH_SD ** 2)
    return lp


def internal_edges(t):
    """(parent, child) pairs of internal nodes below the root's descendants: the edges an NNI may cross
    without breaking the split at the root (Lophozonia against the rest)."""
    out = []

    def walk(n, depth):
        for k in n.kids:
            if k.kids and depth >= 1:
                out.append((n, k))
            walk(k, depth + 1)

    walk(t, 0)
    return out


def all_nodes(t):
    out = [t]
    for k in t.kids:
        out.extend(all_nodes(k))
    return out


def propose(t, rng):
    t = copy(t)
    if rng.random() < 0.5:
        edges = internal_edges(t)
        p, v = edges[rng.randrange(len(edges))]
        sibling = rng.choice([k for k in p.kids if k is not v])
        i = rng.randrange(len(v.kids))
        p.kids[p.kids.index(sibling)], v.kids[i] = v.kids[i], sibling
    else:
        n = rng.choice(all_nodes(t)[1:])
        n.length *= math.exp(rng.uniform(-0.5, 0.5))
    return t


def random_tree(names, rng):
    nodes = [Node(name=x, length=rng.uniform(0.1, 2)) for x in names]
    while len(nodes) > 1:
        a = nodes.pop(rng.randrange(len(nodes)))
        b = nodes.pop(rng.randrange(len(nodes)))
        nodes.append(Node(kids=[a, b], length=rng.uniform(0.1, 2)))
    return nodes[0]


def unrooted_text(t, number):
    """The tree without its root (its two branches one), taxa by number, lengths with six decimals."""
    def text(n):
        if not n.kids:
            return "%d:%.6f" % (number[n.name], n.length)
        return "(" + ",".join(text(k) for k in n.kids) + "):%.6f" % n.length

    side, other = (t.kids[0], t.kids[1]) if "Nothofagus_obliqua" in leaves(t.kids[0]) else (t.kids[1], t.kids[0])
    joined = Node(kids=other.kids, name=other.name, length=side.length + other.length)
    return "(" + ",".join(text(k) for k in side.kids + [joined]) + ")"


def consensus(samples, names):
    """The majority-rule consensus as text: clades in more than half of the samples, each labelled with
    its share and given the mean of its lengths; terminals with their mean lengths."""
    counts, total = {}, {}
    for t in samples:
        for s, length in clades(t).items():
            counts[s] = counts.get(s, 0) + 1
            total[s] = total.get(s, 0) + length
    n = len(samples)
    majority = [s for s in counts if 2 * counts[s] > n]
    mean_leaf = {x: sum(leaf_lengths(t)[x] for t in samples) / n for x in names}
    first = lambda members: min(names.index(x) for x in members)

    def text(members):
        inner = [s for s in majority if s < members]
        tops = [s for s in inner if not any(s < o for o in inner)]
        covered = frozenset().union(*tops)
        parts = [(first(s), text(s) + "%.2f:%.4f" % (counts[s] / n, total[s] / counts[s])) for s in tops]
        parts += [(names.index(x), "%s:%.4f" % (x, mean_leaf[x])) for x in members if x not in covered]
        return "(" + ",".join(p for _, p in sorted(parts)) + ")"

    return text(frozenset(names)) + ";"


def main():
    rng = random.Random(SEED)
    with open(os.path.join(HERE, "nothofagus.tre")) as f:
        ref = parse(f.read().strip())
    names = leaves(ref)
    number = {x: i + 1 for i, x in enumerate(names)}
    ref_clades, ref_leaves = clades(ref), leaf_lengths(ref)

    # The chain starts from a random tree that keeps the constraint: Lophozonia on one side of the root.
    lopho = [x for x in names if x in LOPHOZONIA]
    others = [x for x in names if x not in LOPHOZONIA]
    t = Node(kids=[random_tree(lopho, rng), random_tree(others, rng)])
    lp = log_target(t, ref_clades, ref_leaves)
    samples = []
    for gen in range(GENERATIONS + 1):
        if gen % SAMPLE_EVERY == 0:
            samples.append((gen, t))
        u = propose(t, rng)
        lu = log_target(u, ref_clades, ref_leaves)
        if math.log(rng.random()) < lu - lp:
            t, lp = u, lu

    with open(os.path.join(HERE, "posterior.nex"), "w", newline="\n") as f:
        f.write("#NEXUS\n[Made by make-posterior.py for the example; not inferred from data.]\n")
        f.write("begin trees;\n   translate\n")
        f.write(",\n".join("   %5d %s" % (number[x], x) for x in names) + ";\n")
        for gen, s in samples:
            f.write("   tree gen.%d = [&U] %s;\n" % (gen, unrooted_text(s, number)))
        f.write("end;\n")

    kept = [s for _, s in samples[int(len(samples) * BURNIN):]]
    with open(os.path.join(HERE, "posterior-consensus.tre"), "w", newline="\n") as f:
        f.write(consensus(kept, names) + "\n")


if __name__ == "__main__":
    main()
