#!/usr/bin/python3
"""The README's shell commands followed top to bottom as a new user follows them, in a scratch
folder with a scratch HOME. Commands that only read or make files there (mkdir, ln, cp, a
program's --help or --version) run; the others (sudo, apt, systemctl, the builds, programs that
run until stopped) do not, but every path they name must exist by then: made by a command
before it, or by the build a command before it stands for (./run.sh builds what its --target
list names; cpack makes the package). A command that fails, or a path named before the step
that makes it, fails the test with the README's line.

Usage: readmewalkthrough.py README.md run.sh VERSION PROGRAM...
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

readme, run_sh, version, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
built = {os.path.basename(p): p for p in programs}

# The targets ./run.sh builds, from its own build line.
with open(run_sh) as f:
    run_text = f.read()
run_targets = re.search(r"cmake --build build --target ([\w -]+?) -j", run_text).group(1).split()

# The fenced sh blocks, each line with its number in the README.
commands = []
with open(readme) as f:
    in_block = False
    for number, line in enumerate(f, 1):
        if line.startswith("```"):
            in_block = not in_block and line.strip() == "```sh"
            continue
        if in_block:
            text = line.split(" #")[0].strip()
            if text and not text.startswith("#"):
                commands.append((number, text))

scratch = tempfile.mkdtemp(prefix="readme-")
home = os.path.join(scratch, "home")
os.makedirs(os.path.join(scratch, "build"))
os.makedirs(home)
installed = os.path.join(scratch, "installed")
failures = []


def give(path):
    """A file of the build or of the package in the scratch folder, as the skipped step makes it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    name = os.path.basename(path)
    if not os.path.lexists(path):
        if name in built:
            os.symlink(built[name], path)
        else:
            open(path, "w").close()


def where(word):
    """A word of a command as a path in the scratch folder, or None when it names no file."""
    word = word.strip("()")
    if word.startswith("~/"):
        return os.path.join(home, word[2:])
    if word.startswith("./build/") or word.startswith("build/"):
        return os.path.join(scratch, word.lstrip("./"))
    if word.startswith("/usr/bin/"):
        return os.path.join(installed, word[1:])
    return None


def check_named(number, words, made):
    for word in words:
        path = where(word)
        if path and path not in made and not os.path.lexists(path):
            failures.append(f"README line {number}: {word} does not exist yet")


for number, text in commands:
    words = shlex.split(text.replace("&&", " && "))
    first = words[0].strip("(")
    if first == "./run.sh":
        for target in run_targets:
            give(os.path.join(scratch, "build", target))
        continue
    if "cpack" in words:
        give(os.path.join(scratch, "build", f"vexilo_{version}_amd64.deb"))
        continue
    if first == "sudo" and "install" in words or first == "cmake" and "--install" in words:
        check_named(number, words, set())
        for name in built:
            give(os.path.join(installed, "usr/bin", name))
        continue
    runs = first in ("mkdir", "ln", "cp") or (
        where(first) and any(w in ("--help", "--version") for w in words))
    if not runs:
        check_named(number, words, set())
        continue
    # The last word of ln, cp and mkdir is what they make; every other path must be there.
    made = {where(words[-1])} if first in ("mkdir", "ln", "cp") else set()
    sources = words[1:-1] if first in ("ln", "cp") else words
    check_named(number, [w for w in sources if not (first == "ln" and w.startswith("/dev/"))],
                made)
    line = " ".join(shlex.quote(where(w) or w) for w in words)
    result = subprocess.run(["bash", "-c", line], cwd=scratch, capture_output=True, text=True,
                            env=dict(os.environ, HOME=home), timeout=30)
    if result.returncode != 0:
        failures.append(f"README line {number}: {text}: status {result.returncode}: "
                        f"{result.stderr.strip()}")

subprocess.run(["rm", "-rf", scratch])
for failure in failures:
    print(failure)
print(f"{len(commands)} commands followed, {len(failures)} failed")
sys.exit(1 if failures else 0)
