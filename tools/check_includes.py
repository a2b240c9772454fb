#!/usr/bin/env python3
"""Checks the program's includes: no circle between its units, and no front
end that reaches past the core's public header.

A unit is a header and its sources (files.h, files_posix.cpp and
files_windows.cpp are one); unit A depends on unit B where a file of A
includes a header of B, which is also how a call from A into B comes about.
A circle of units means calls that run both ways between files. The core is
src/core and src/catalogue: every other file of src/ and web/ includes of it
only core/loopcut_core.h. The tests, tools and benchmarks may look inside.

    check_includes.py SOURCE_ROOT

Prints each circle and each reach past the public header, and exits 1 where
there is any; 0 and nothing printed otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
PLATFORM_SUFFIX = re.compile(r'_(posix|windows)$')
CORE_FOLDERS = ('src/core/', 'src/catalogue/')
PUBLIC_HEADER = 'src/core/loopcut_core.h'
# Where a quoted include is found, after the including file's own folder.
INCLUDE_ROOTS = ('src', 'src/core')


def program_files(root):
    files = []
    for top in ('src', 'web'):
        for folder, _, names in os.walk(os.path.join(root, top)):
            if 'node_modules' in folder or os.path.join(root, 'web', 'site') in folder:
                continue
            for name in names:
                if name.endswith(('.h', '.cpp')):
                    files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/'))
    return sorted(files)


def resolve(root, including, name):
    for folder in (os.path.dirname(including),) + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(folder, name)).replace(os.sep, '/')
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None  # a header of a tool or library beside the program (gtest, the tests' support)


def unit_of(path):
    return PLATFORM_SUFFIX.sub('', os.path.splitext(path)[0])


def is_core(path):
    return path.startswith(CORE_FOLDERS)


def circles(graph):
    """The strongly connected components of more than one unit (Tarjan's)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(unit):
        index[unit] = low[unit] = counter[0]
        counter[0] += 1
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(graph.get(unit, ())):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            component = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                component.append(other)
                if other == unit:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for unit in sorted(graph):
        if unit not in index:
            visit(unit)
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().split('\n\n')[-2].strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    graph = {}
    reaches = []
    for path in program_files(root):
        with open(os.path.join(root, path), encoding='utf-8') as text:
            names = INCLUDE.findall(text.read())
        unit = unit_of(path)
        graph.setdefault(unit, set())
        for name in names:
            header = resolve(root, path, name)
            if header is None:
                continue
            if unit_of(header) != unit:
                graph[unit].add(unit_of(header))
            if not is_core(path) and is_core(header) and header != PUBLIC_HEADER:
                reaches.append(f'{path} includes {name}, inside the core: only {PUBLIC_HEADER} is its face')
    found = circles(graph)
    for component in found:
        print('include circle: ' + ' <-> '.join(component))
        for unit in component:
            inside = sorted(other for other in graph[unit] if other in component)
            print(f'  {unit} includes {", ".join(inside)}')
    for reach in reaches:
        print(reach)
    return 1 if found or reaches else 0


if __name__ == '__main__':
    sys.exit(main())
