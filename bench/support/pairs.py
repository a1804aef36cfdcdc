#!/usr/bin/env python3
"""Runs two contenders of a benchmark as interleaved pairs and judges them on
the median ratio.

    pairs.py [--pairs N] --figure NAME=REGEX [--figure ...] \\
             --ours COMMAND... --peer COMMAND...

Each contender runs as a process of its own, once per pair; the order of the
two alternates from pair to pair (ours first in the odd pairs, the peer first
in the even ones), so neither always meets a warmer or a colder machine.
Each figure's REGEX is searched in a contender's standard output and its
first group taken as a number. Per pair the machine's load (/proc/loadavg)
is printed beside both figures and their ratio ours/peer; at the end each
figure's median ratio and range over the pairs. A contender that fails or
prints no figure ends the run with its output and exit status 1.
"""
import os
import re
import statistics
import subprocess
import sys


def usage(message):
    sys.stderr.write(f"pairs.py: {message}\n{__doc__}")
    sys.exit(2)


def parse(argv):
    pairs, figures, commands, current = 3, [], {"ours": [], "peer": []}, None
    i = 0
    while i < len(argv):
        word = argv[i]
        if current is None and word == "--pairs" and i + 1 < len(argv):
            pairs = int(argv[i + 1])
            i += 2
        elif current is None and word == "--figure" and i + 1 < len(argv):
            name, _, pattern = argv[i + 1].partition("=")
            if not pattern:
                usage(f"a figure needs NAME=REGEX, not {argv[i + 1]!r}")
            figures.append((name, re.compile(pattern)))
            i += 2
        elif word in ("--ours", "--peer"):
            current = word[2:]
            i += 1
        elif current is not None:
            commands[current].append(word)
            i += 1
        else:
            usage(f"unknown option {word}")
    if pairs < 1 or not figures or not commands["ours"] or not commands["peer"]:
        usage("needs at least one pair, one figure and both commands")
    return pairs, figures, commands


def load():
    with open("/proc/loadavg") as file:
        return " ".join(file.read().split()[:3])


def measure(command, figures):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        sys.exit(f"pairs.py: {command[0]} failed with status {done.returncode}")
    values = {}
    for name, pattern in figures:
        found = pattern.search(done.stdout)
        if not found:
            sys.stderr.write(done.stdout)
            sys.exit(f"pairs.py: {command[0]} printed no {name}")
        values[name] = float(found.group(1).replace(",", ""))
    return values


def main():
    pairs, figures, commands = parse(sys.argv[1:])
    ratios = {name: [] for name, _ in figures}
    for pair in range(1, pairs + 1):
        order = ["ours", "peer"] if pair % 2 else ["peer", "ours"]
        before = load()
        results = {side: measure(commands[side], figures) for side in order}
        after = load()
        parts = []
        for name, _ in figures:
            ours, peer = results["ours"][name], results["peer"][name]
            ratio = ours / peer if peer else float("inf")
            ratios[name].append(ratio)
            parts.append(f"{name} ours {ours:g} peer {peer:g} ratio {ratio:.2f}")
        print(f"pair {pair} ({order[0]} first), load {before} -> {after}: " + "; ".join(parts), flush=True)
    for name, values in ratios.items():
        print(f"{name}: median ratio ours/peer {statistics.median(values):.2f} "
              f"(range {min(values):.2f}-{max(values):.2f}, {len(values)} pairs)")


if __name__ == "__main__":
    main()
