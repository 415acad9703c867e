#!/usr/bin/env python3
"""clang-tidy over a build's compile_commands.json, one file per job, with a
cache of clean results.

Usage: tidy.py BUILD_DIR CACHE_DIR JOBS PATTERN   (from the checkout's root)

Every source whose path matches PATTERN (a regular expression) is checked
with the checks in .clang-tidy. A file that passed is recorded in CACHE_DIR
under a key of what clang-tidy saw: its version, .clang-tidy, the compile
command and the file preprocessed with those flags (so every header it
includes). A file whose key is recorded is not checked again; a finding is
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


def key_of(entry, fixed):
    pre = subprocess.run(preprocess_args(entry), cwd=entry["directory"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    if pre.returncode != 0:
        return None  # clang-tidy will say why
    # Paths below the checkout count relative to it, so that another clone
    # of the same tree finds the results.
    root = os.getcwd().encode()
    h = hashlib.sha256(fixed)
    h.update(json.dumps(entry, sort_keys=True).encode().replace(root, b"@"))
    h.update(pre.stdout.replace(root, b"@"))
    return h.hexdigest()


def check(entry, build_dir, cache_dir, fixed):
    key = key_of(entry, fixed)
    if key and os.path.exists(os.path.join(cache_dir, key)):
        return True, "", True
    r = subprocess.run([TIDY, "-quiet", "-p", build_dir, entry["file"]], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    clean = r.returncode == 0 and not re.search(r"(warning|error): ", r.stdout)
    if clean and key:
        with open(os.path.join(cache_dir, key), "w"):
            pass
    return clean, r.stdout, False


def main():
    build_dir, cache_dir, jobs, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if re.search(pattern, e["file"])]
    version = subprocess.run([TIDY, "--version"], stdout=subprocess.PIPE, check=True).stdout
    with open(".clang-tidy", "rb") as f:
        fixed = version + f.read()
    failed = reused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda e: check(e, build_dir, cache_dir, fixed), entries)
        for entry, (clean, output, cached) in zip(entries, results):
            reused += cached
            if not clean:
                failed += 1
                print(f"clang-tidy: {entry['file']}")
                print(output, end="" if output.endswith("\n") else "\n")
    print(f"clang-tidy: {len(entries)} files, {reused} unchanged since a clean check, "
          f"{failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
