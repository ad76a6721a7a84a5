#!/usr/bin/env python3
"""Checks that the client's includes follow its layers.

Every folder of src/ is a layer; a file may include headers of its own folder
and of the folders before it in LAYERS, never of a later one. Includes inside
one folder must not form a circle either. The codec (protocol/) and the map
store (vxl/) sit below every layer and include nothing of the client.

    tools/check_layers.py [ROOT]      exit status 1 with one line per fault
"""
import os
import re
import sys

LAYERS = ["base", "world", "audio", "game", "render", "net", "ui", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def client_includes(path):
    with open(path, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def check(root):
    src = os.path.join(root, "src")
    faults = []
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in LAYERS:
            faults.append(f"src/{folder}/: a folder that is not a layer (add it to LAYERS in order)")
    for name in sorted(os.listdir(src)):
        if name.endswith((".cpp", ".h")):
            faults.append(f"src/{name}: a source file outside the layer folders")

    graph = {}  # header or source, as "folder/name", -> the client files it includes
    for folder in folders:
        if folder not in LAYERS:
            continue
        rank = LAYERS.index(folder)
        for name in sorted(os.listdir(os.path.join(src, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            here = f"{folder}/{name}"
            graph[here] = []
            for included in client_includes(os.path.join(src, folder, name)):
                layer = included.split("/", 1)[0] if "/" in included else None
                if layer not in LAYERS:
                    continue  # the codec, the map store, a library
                if not os.path.exists(os.path.join(src, included)):
                    faults.append(f"src/{here}: includes {included}, which does not exist")
                    continue
                if LAYERS.index(layer) > rank:
                    faults.append(f"src/{here}: includes {included}, a higher layer than {folder}")
                graph[here].append(included)

    for lib in ("protocol", "vxl"):
        for name in sorted(os.listdir(os.path.join(root, lib))):
            if name.endswith((".cpp", ".h")):
                for included in client_includes(os.path.join(root, lib, name)):
                    if included.split("/", 1)[0] in LAYERS:
                        faults.append(f"{lib}/{name}: includes the client's {included}")

    # A circle among headers (a source file is never included, so it cannot be on one).
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                circle = path[path.index(nxt):] + [nxt]
                faults.append("include circle: " + " -> ".join(circle))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include fault(s); the order is " + " < ".join(LAYERS))
        return 1
    print("includes follow the layers: " + " < ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
