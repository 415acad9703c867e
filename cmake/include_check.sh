#!/usr/bin/env bash
# The include check (CTest: include_check; ./dev check). Reads every
# #include "..." under src/, tests/, fuzz/ and bench/ and fails, naming the
# offending include or line, when
#   - a folder includes a folder above it, or one of the same rank beside it;
#   - a folder's production code includes a folder that FORBIDDEN keeps it
#     from, though below it (src/testutil is held to its pairs too);
#   - production code includes test support (src/testutil, *_testutil.h);
#   - production code names QOR_HOME outside the home resolution
#     (src/store/perch.*): the home is resolved once and passed down;
#   - includes form a cycle. A header and the .cpp files that implement it
#     (foo.h, foo.cpp, foo_posix.cpp, foo_win.cpp) count as one module, so a
#     cycle is also two modules whose sources include each other's headers.
# Usage: include_check.sh [repository root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Folders from the bottom up; a folder may include itself and those listed
# before it. Folders on one line share a rank and may not include each other.
# src/testutil is test support: tests and test helpers of any folder may
# include it, production code may not, and it includes only folders below it
# (support that needs a higher folder lives there as *_testutil).
# src/protocol holds the messages both sides of the daemon's protocol speak;
# src/client is its client side, below the hub that serves it, and the two
# share only what src/protocol holds.
# tests/ (the end-to-end tests), fuzz/ and bench/ sit above everything.
RANKS="common
platform
testutil
store
manifest
registry
wire
protocol
client
hub
broker
launch
link
qor scenario
tests fuzz bench"

# Pairs "from to": folders that may not include one below them. A command's
# client reaches the daemon through the client side of its protocol, never
# its servers, and the servers share only the messages with their clients
# (src/protocol), never the client calls; the wire names sockets by a path it is given; test support
# shared by every test binary stays low, so that it links no server.
FORBIDDEN="hub client
link hub
launch hub
wire store
testutil hub
testutil wire"

mapfile -t files < <(find src tests fuzz bench -type f \( -name '*.h' -o -name '*.cpp' \) | LC_ALL=C sort)

awk -v ranks="$RANKS" -v forbidden="$FORBIDDEN" '
function folder_of(path,   parts) {
  split(path, parts, "/")
  return parts[1] == "src" ? parts[2] : parts[1]
}
function is_test_side(path) {
  return path ~ /_test\.cpp$/ || path ~ /_testutil\.(h|cpp)$/ || path ~ /^src\/testutil\// ||
         path ~ /^(tests|fuzz|bench)\//
}
function module_of(path) {
  sub(/\.(h|cpp)$/, "", path)
  if (path !~ /_test$/) sub(/_(posix|win)$/, "", path)
  return path
}
function fail(msg) {
  print "include check: " msg > "/dev/stderr"
  failed = 1
}
# Depth-first search from `node`; on a back edge prints the cycle.
function visit(node,   n, i, j, next_node, targets, cycle) {
  state[node] = 1
  stack[++depth] = node
  n = split(adj[node], targets, " ")
  for (i = 1; i <= n; i++) {
    next_node = targets[i]
    if (state[next_node] == 1) {
      cycle = next_node
      for (j = depth; j >= 1 && stack[j] != next_node; j--) cycle = stack[j] " -> " cycle
      cycle = next_node " -> " cycle
      fail("include cycle: " cycle " (" edge_site[node SUBSEP next_node] " closes it)")
    } else if (state[next_node] == 0) {
      visit(next_node)
    }
  }
  depth--
  state[node] = 2
}
BEGIN {
  nlines = split(ranks, lines, "\n")
  for (r = 1; r <= nlines; r++) {
    nf = split(lines[r], names, " ")
    for (k = 1; k <= nf; k++) rank[names[k]] = r
  }
  nlines = split(forbidden, lines, "\n")
  for (r = 1; r <= nlines; r++) {
    if (split(lines[r], names, " ") == 2) forbid[names[1] SUBSEP names[2]] = 1
  }
}
FNR == 1 {
  file = FILENAME
  from = folder_of(file)
  if (!(from in rank)) fail(file ": folder \"" from "\" has no rank in cmake/include_check.sh")
  mod = module_of(file)
  if (!(mod in state)) { state[mod] = 0; order[++nmods] = mod }
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  inc = $0
  sub(/^[^"]*"/, "", inc)
  sub(/".*$/, "", inc)
  site = file ":" FNR " includes \"" inc "\""
  # A name without a folder is beside the file; one that starts with a
  # top folder is from the root; any other is under src/.
  if (inc ~ /^(tests|fuzz|bench)\//) {
    target = inc
  } else if (inc ~ /\//) {
    target = "src/" inc
  } else {
    target = file
    sub(/[^\/]*$/, inc, target)
  }
  to = folder_of(target)
  if (!(to in rank)) {
    fail(site ": folder \"" to "\" has no rank in cmake/include_check.sh")
  } else if ((from in rank) && !(to == "testutil" && is_test_side(file))) {
    if (rank[to] > rank[from]) {
      fail(site ": " from " may not include " to ", a folder above it")
    } else if (rank[to] == rank[from] && to != from) {
      fail(site ": " from " may not include " to ", a folder beside it")
    } else if ((from SUBSEP to) in forbid && (from == "testutil" || !is_test_side(file))) {
      fail(site ": " from " may not include " to " (cmake/include_check.sh, FORBIDDEN)")
    }
  }
  if (!is_test_side(file) && is_test_side(target)) {
    fail(site ": production code may not include test support")
  }
  target_mod = module_of(target)
  if (target_mod != mod && !((mod SUBSEP target_mod) in edge_site)) {
    edge_site[mod SUBSEP target_mod] = site
    adj[mod] = adj[mod] " " target_mod
  }
  if (!(target_mod in state)) { state[target_mod] = 0; order[++nmods] = target_mod }
}
/"QOR_HOME"/ && !is_test_side(file) && file !~ /^src\/store\/perch\./ {
  fail(file ":" FNR ": production code may not name QOR_HOME outside the home resolution " \
       "(src/store/perch.*)")
}
END {
  for (m = 1; m <= nmods; m++) if (state[order[m]] == 0) visit(order[m])
  if (failed) exit 1
  print "include check: " nmods " modules, no cycle, every include goes down the folder ranks, " \
        "none forbidden, QOR_HOME read only where the home is resolved"
}' "${files[@]}"
