#!/usr/bin/env python3
"""Prints the shape of the include graph of the loader's libraries.

A node is a unit: a header and its source file together (app/main_frame.h
and app/main_frame*.cpp are one unit, main_frame), since a circle through a
header and back through its source is a circle all the same. Quoted
includes are followed; system headers are not nodes.

  tools/include-graph.py [--root DIR] [--dot FILE]

Prints the circles (strongly connected groups of more than one unit), the
files below app/ that include an app/ header, how often the transfer
windows name the process-wide globals, and the folder-to-folder edges.
--dot writes the unit graph for Graphviz.
"""
import argparse
import os
import re
import sys

FOLDERS = ["support", "net", "bt", "storedfiles", "options", "update", "gui", "transfer", "acquire", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GLOBALS = ["g_xfer_control", "g_mainframe", "g_the_vars", "g_bFirewallChecked", "g_bFirewallCheckedTemp"]
# The transfer windows: the sources of the transfer_gui library.
TRANSFER_WINDOWS = {
    "transfer/" + n + ".cpp"
    for n in ["completed_files_dialog", "connect_log_window", "dual_progress", "firewall_check", "gui_prefs",
              "xfer_control", "xfer_frame", "xfer_progress"]
}


def collect(root):
    files = {}
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for dirpath, _, names in os.walk(base):
            for n in names:
                if n.endswith((".cpp", ".h")):
                    full = os.path.join(dirpath, n)
                    rel = os.path.relpath(full, root)
                    with open(full, encoding="utf-8", errors="replace") as f:
                        files[rel] = f.read()
    return files


def units(files):
    headers = {os.path.splitext(p)[0] for p in files if p.endswith(".h")}

    def unit(path):
        stem = os.path.splitext(path)[0]
        if stem in headers:
            return stem
        # A source without a header of its own belongs to the longest header
        # name it starts with, in any folder: acquire/main_frame_verify.cpp
        # implements app/main_frame.h.
        name = os.path.basename(stem)
        owners = [h for h in headers if name.startswith(os.path.basename(h) + "_")]
        return max(owners, key=lambda h: len(os.path.basename(h))) if owners else stem

    graph = {}
    for path, text in files.items():
        u = unit(path)
        graph.setdefault(u, set())
        for inc in INCLUDE.findall(text):
            stem = os.path.splitext(inc)[0]
            if inc in files and stem != u:
                graph[u].add(stem)
                graph.setdefault(stem, set())
    return graph


def strongly_connected(graph):
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            out.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return [g for g in out if len(g) > 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--dot")
    args = ap.parse_args()
    files = collect(args.root)
    graph = units(files)
    edges = sum(len(v) for v in graph.values())
    print(f"units {len(graph)}, include edges {edges}")

    circles = strongly_connected(graph)
    print(f"circles (strongly connected groups): {len(circles)}")
    for g in sorted(circles, key=len, reverse=True):
        folders = sorted({u.split('/')[0] for u in g})
        through = []
        if "app/main_frame" in g:
            through.append("main window")
        if any(u.startswith("transfer/") and "core" not in u for u in g):
            through.append("transfer windows")
        print(f"  {len(g)} units over {', '.join(folders)}" + (f"  [through {' and '.join(through)}]" if through else ""))
        for u in g:
            print(f"    {u}")

    below = []
    for path, text in sorted(files.items()):
        if path.startswith("app/"):
            continue
        incs = [i for i in INCLUDE.findall(text) if i.startswith("app/")]
        if incs:
            below.append((path, incs))
    print(f"files below app/ including app/ headers: {len(below)}")
    for path, incs in below:
        print(f"  {path}: {', '.join(incs)}")

    counts = {g: 0 for g in GLOBALS}
    per_file = {}
    for path, text in files.items():
        if path not in TRANSFER_WINDOWS:
            continue
        for g in GLOBALS:
            n = len(re.findall(r"\b%s\b" % g, text))
            counts[g] += n
            if n:
                per_file[path] = per_file.get(path, 0) + n
    print(f"process-wide globals named in the transfer windows: {sum(counts.values())} "
          + " ".join(f"{g} {n}" for g, n in counts.items() if n))
    for path, n in sorted(per_file.items()):
        print(f"  {path}: {n}")

    folder_edges = {}
    for u, outs in graph.items():
        for w in outs:
            a, b = u.split("/")[0], w.split("/")[0]
            if a != b:
                folder_edges.setdefault(a, set()).add(b)
    print("folder includes folder:")
    for a in FOLDERS:
        if a in folder_edges:
            print(f"  {a:12} -> {' '.join(f for f in FOLDERS if f in folder_edges[a])}")

    if args.dot:
        with open(args.dot, "w") as f:
            f.write("digraph includes {\n  rankdir=BT;\n")
            for u in sorted(graph):
                for w in sorted(graph[u]):
                    f.write(f'  "{u}" -> "{w}";\n')
            f.write("}\n")


if __name__ == "__main__":
    main()
