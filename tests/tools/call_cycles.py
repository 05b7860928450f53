#!/usr/bin/python3
"""Fails when source files call each other in a cycle.

Reads the symbols of the object files it is given (as `nm` shows them): a
file that uses a symbol another file defines depends on that file. Every
group of files that depend on one another in a circle is listed, each step
with one symbol that makes it, and the exit status is 1.

    call_cycles.py OBJECT_OR_DIRECTORY ...
"""
import os
import subprocess
import sys

# Kinds of symbol that one file defines for the others: code, data, read-only
# data, uninitialised data. Weak ones (inline functions, templates) are
# defined wherever they are used and make no dependency.
DEFINED = set("TDBRC")


def objects(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                # Qt's generated meta-object code belongs to the classes it
                # serves, which it calls back by design.
                if "_autogen" in root:
                    continue
                for name in sorted(names):
                    if name.endswith(".o"):
                        yield os.path.join(root, name)
        else:
            yield path


def source_name(obj):
    # build/.../CMakeFiles/interp.dir/read/parser.cpp.o -> interp/read/parser.cpp
    parts = obj.split(os.sep)
    for i, part in enumerate(parts):
        if part.endswith(".dir"):
            return "/".join([part[: -len(".dir")]] + parts[i + 1 :])[: -len(".o")]
    return obj


def symbols(obj):
    out = subprocess.run(["nm", "-P", obj], check=True, capture_output=True, text=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind in DEFINED:
            defined.add(name)
        elif kind == "U":
            used.add(name)
    return defined, used


def strongly_connected(graph):
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def demangle(name):
    try:
        return subprocess.run(["c++filt", name], check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name


def main(argv):
    files = {source_name(obj): symbols(obj) for obj in objects(argv[1:])}
    owner = {}
    for name, (defined, _) in files.items():
        for symbol in defined:
            owner.setdefault(symbol, name)
    graph = {name: {} for name in files}
    for name, (_, used) in files.items():
        for symbol in sorted(used):
            other = owner.get(symbol)
            if other and other != name:
                graph[name].setdefault(other, symbol)
    groups = strongly_connected(graph)
    for group in groups:
        print("call cycle between " + ", ".join(group) + ":")
        for a in group:
            for b in group:
                if b in graph[a]:
                    print("  %s uses %s of %s" % (a, demangle(graph[a][b]), b))
    return 1 if groups else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
