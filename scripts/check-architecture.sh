#!/usr/bin/env bash
# The library graph drawn in docs/architecture.md is the one CMake declares, every folder with code
# is one library, and no folder holds more than a quarter of the program's code (tests and
# benchmarks aside). `scripts/check-architecture.sh --print` prints the graph as CMake has it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --packages python3
exec python3 - "$@" <<'PY'
import pathlib, re, subprocess, sys

root = pathlib.Path('.')
programs = {'app', 'tests', 'bench', 'cmake', 'scripts', 'docs', 'man'}
tracked = subprocess.run(['git', 'ls-files', '-co', '--exclude-standard'], capture_output=True,
                         text=True, check=True).stdout.split()
tracked = [pathlib.Path(p) for p in tracked if (root / p).exists()]

def calls(text, name):
    for m in re.finditer(r'\b' + name + r'\s*\(([^)]*)\)', text):
        yield re.sub(r'#[^\n]*', '', m.group(1)).split()

libraries, edges = {}, set()
for cml in sorted(p for p in tracked if p.name == 'CMakeLists.txt' and len(p.parts) == 2):
    folder = cml.parts[0]
    if folder in programs:
        continue
    text = cml.read_text()
    for args in calls(text, 'qt_add_library'):
        libraries.setdefault(folder, []).append(args[0])
    for args in calls(text, 'target_link_libraries'):
        target, deps = args[0], args[1:]
        if not target.startswith('vexilo_'):
            continue
        for dep in deps:
            if dep.startswith('vexilo_') and dep != 'vexilo_options':
                edges.add((target[len('vexilo_'):], dep[len('vexilo_'):]))

graph = sorted(f'{a} --> {b}' for a, b in edges)
if '--print' in sys.argv:
    print('\n'.join(graph))
    sys.exit(0)

problems = []
doc = pathlib.Path('docs/architecture.md').read_text()
block = re.search(r'```mermaid\n(.*?)```', doc, re.S)
drawn = sorted(l.strip() for l in block.group(1).splitlines() if '-->' in l) if block else []
if drawn != graph:
    missing = sorted(set(graph) - set(drawn))
    extra = sorted(set(drawn) - set(graph))
    problems.append('docs/architecture.md does not draw the graph CMake declares'
                    + (f'; missing: {", ".join(missing)}' if missing else '')
                    + (f'; not in CMake: {", ".join(extra)}' if extra else ''))

code = {}
for p in tracked:
    if p.suffix in ('.cpp', '.h') and len(p.parts) == 2 and p.parts[0] not in programs:
        code[p.parts[0]] = code.get(p.parts[0], 0) + sum(1 for _ in p.open(errors='replace'))
for folder in sorted(code):
    if len(libraries.get(folder, [])) != 1:
        problems.append(f'{folder}/ holds code but {len(libraries.get(folder, []))} libraries')
    if f'`{folder}/`' not in doc:
        problems.append(f'docs/architecture.md says nothing of {folder}/')
total = sum(code.values())
for folder, lines in sorted(code.items()):
    if lines * 4 > total:
        problems.append(f'{folder}/ holds {lines} of {total} lines, more than a quarter')

for p in problems:
    print('check-architecture: ' + p, file=sys.stderr)
if problems:
    sys.exit(1)
largest = max(code, key=code.get)
print(f'architecture: {len(code)} libraries, {len(graph)} dependencies as drawn; '
      f'largest {largest}/ with {code[largest]} of {total} lines')
PY
