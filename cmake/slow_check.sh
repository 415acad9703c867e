#!/usr/bin/env bash
# The slow-label check (./dev check): every name in a slow list (the
# SLOW_TESTS of qor_library, the extra names of qor_discover_tests, both in
# cmake/qor.cmake) must label at least one test of the built tree, so that a
# renamed test cannot drop out of its list unseen. A name may be a GoogleTest
# pattern (Table/FileFaults.*). Tests named by add_test need no check:
# set_tests_properties fails at configure on a name that does not exist.
# Usage: slow_check.sh BUILD_DIR   (run from the repository root)
set -euo pipefail
build_dir=${1:?usage: slow_check.sh BUILD_DIR}

# The names, with the file that lists them.
mapfile -t listed < <(find src tests -name CMakeLists.txt | LC_ALL=C sort | xargs awk '
  FNR == 1 { in_call = 0 }
  {
    line = $0
    sub(/#.*/, "", line)
    if (line ~ /(qor_library|qor_discover_tests)[ \t]*\(/) { in_call = 1; slow = 0; first = 1 }
    if (!in_call) next
    if (line ~ /qor_discover_tests[ \t]*\(/) slow = 1
    n = split(line, words, /[ \t()]+/)
    for (i = 1; i <= n; i++) {
      w = words[i]
      if (w == "" || w ~ /^(qor_library|qor_discover_tests)$/) continue
      if (w == "SLOW_TESTS") { slow = 1; continue }
      if (first) { first = 0; continue }  # the target
      if (slow && w ~ /^[A-Za-z0-9_\/]+\.[A-Za-z0-9_*\/]+$/) print FILENAME "\t" w
    }
    if (line ~ /\)/) in_call = 0
  }')

mapfile -t slow_tests < <(ctest --test-dir "$build_dir" -N -L slow |
                          sed -n 's/^ *Test *#[0-9]*: //p')

status=0
for entry in "${listed[@]}"; do
  file=${entry%%$'\t'*}
  name=${entry#*$'\t'}
  found=0
  for t in "${slow_tests[@]}"; do
    # shellcheck disable=SC2053  # the name is a pattern
    if [[ $t == $name || $t == $name/* ]]; then found=1; break; fi
  done
  if [ "$found" -eq 0 ]; then
    echo "slow check: $file: \"$name\" labels no test of $build_dir (renamed or removed?)" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "slow check: ${#listed[@]} slow names, each labels a test"
exit "$status"
