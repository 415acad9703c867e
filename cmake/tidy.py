#!/usr/bin/env python3
"""clang-tidy over a build's compile_commands.json, one entry per job, with a
cache of clean results.

Usage: tidy.py BUILD_DIR CACHE_DIR JOBS PATTERN   (from the checkout's root)

Every source whose path matches PATTERN (a regular expression) is checked
with the checks in .clang-tidy. A unity batch (CMake's unity_N_cxx.cxx) is
checked whole when one of its members matches: its headers are parsed and
matched once for all its members, and a finding is reported in the member
where it lies, which .clang-tidy's header filter lets through.

A file or batch that passed is recorded in CACHE_DIR under a key of all
that decides the verdict: clang-tidy's version, .clang-tidy, this script,
the compile command, the file preprocessed with those flags (so every
header and member it includes) and, as written, each file of the checkout
that preprocessing entered. The files as written hold what preprocessing
drops and clang-tidy reads: comments (NOLINT, /*arg=*/) and macro
definitions (`-C` keeps comments, but not those of directives and macro
definitions). One whose key is recorded is not checked again; a finding is
never recorded, so it shows on every run until fixed. Preprocessing costs
about a tenth of checking, so only a run after a change pays in full.

Prints clang-tidy's output for each file with a finding, then a count, and
ends with status 1 when any file has a finding or clang-tidy fails.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

TIDY = "clang-tidy-14"
CLANG = "clang++-14"


def preprocess_args(entry):
    """The compile command turned into a preprocessing one for clang."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = [CLANG, "-E"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-Werror") or a.startswith("-W"):
            continue
        out.append(a)
    out += ["-Wno-everything", "-o", "-"]
    return out


UNITY_BATCH = re.compile(r"/unity_[0-9]+_cxx\.cxx$")
UNITY_MEMBER = re.compile(r'^#include "([^"]+)"$', re.M)


def sources_of(entry):
    """The files an entry compiles: a unity batch's members, or its one file."""
    if not UNITY_BATCH.search(entry["file"]):
        return [entry["file"]]
    with open(entry["file"]) as f:
        return UNITY_MEMBER.findall(f.read())


# A line marker of the preprocessed text, `# LINE "PATH" FLAGS`, with PATH
# escaped as a C string. (Matched from the line feed before it, which Python
# finds five times faster than ^; the first line's file comes back later.)
LINE_MARKER = re.compile(rb'\n# [0-9]+ "((?:[^"\\]|\\.)*)"')


def key_of(entry, fixed):
    pre = subprocess.run(preprocess_args(entry), cwd=entry["directory"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    if pre.returncode != 0:
        return None  # clang-tidy will say why
    # Paths below the checkout count relative to it, so that another clone
    # of the same tree finds the results.
    root = os.getcwd()
    at = root.encode()
    h = hashlib.sha256(fixed)
    h.update(json.dumps(entry, sort_keys=True).encode().replace(at, b"@"))
    h.update(pre.stdout.replace(at, b"@"))
    # The checkout's own files as written; the system's headers count by
    # their preprocessed text alone, and "<built-in>" is no file.
    entered = {re.sub(rb"\\(.)", rb"\1", m) for m in LINE_MARKER.findall(pre.stdout)}
    for name in sorted(entered):
        path = os.path.normpath(os.path.join(entry["directory"], os.fsdecode(name)))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            text = f.read()
        h.update(b"\0" + os.path.relpath(path, root).encode() + b"\0")
        h.update(hashlib.sha256(text.replace(at, b"@")).digest())
    return h.hexdigest()


DIAGNOSTIC = re.compile(r"^(.+?):[0-9]+:[0-9]+: (warning|error|note): ", re.M)


def without_batch_includes(output, batch):
    """clang-tidy's output without what it says of a batch's own #include
    lines (that they include .cpp files, which is what a batch is for).
    Everything else said of the batch file, a missing member say, stays."""
    kept, dropping = [], False
    for line in output.splitlines(keepends=True):
        d = DIAGNOSTIC.match(line)
        if d:
            dropping = d.group(1) == batch and (
                d.group(2) == "note" or "[bugprone-suspicious-include" in line)
        if not dropping:
            kept.append(line)
    return "".join(kept)


def check(entry, build_dir, cache_dir, fixed):
    key = key_of(entry, fixed)
    if key and os.path.exists(os.path.join(cache_dir, key)):
        return True, "", True
    r = subprocess.run([TIDY, "-quiet", "-p", build_dir, entry["file"]], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    output, passing = r.stdout, (0,)
    if UNITY_BATCH.search(entry["file"]):
        output = without_batch_includes(output, entry["file"])
        passing = (0, 1)  # 1 is also clang-tidy's status for the findings dropped
    clean = r.returncode in passing and not re.search(r"(warning|error): ", output)
    if r.returncode not in passing:
        output += f"clang-tidy ended with status {r.returncode}\n"
    if clean and key:
        with open(os.path.join(cache_dir, key), "w"):
            pass
    return clean, output, False


def main():
    build_dir, cache_dir, jobs, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = [(e, sources_of(e)) for e in json.load(f)]
    entries = [(e, files) for e, files in entries if any(re.search(pattern, s) for s in files)]
    # The largest batches first, so that no long one starts last.
    entries.sort(key=lambda ef: -len(ef[1]))
    version = subprocess.run([TIDY, "--version"], stdout=subprocess.PIPE, check=True).stdout
    with open(".clang-tidy", "rb") as f, open(__file__, "rb") as script:
        fixed = version + f.read() + script.read()
    failed = reused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda ef: check(ef[0], build_dir, cache_dir, fixed), entries)
        for (entry, _), (clean, output, cached) in zip(entries, results):
            reused += cached
            if not clean:
                failed += 1
                print(f"clang-tidy: {entry['file']}")
                print(output, end="" if output.endswith("\n") else "\n")
    files = sum(len(f) for _, f in entries)
    print(f"clang-tidy: {files} files in {len(entries)} batches, {reused} unchanged since a clean "
          f"check, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
