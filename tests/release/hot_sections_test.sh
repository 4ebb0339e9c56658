#!/usr/bin/env bash
# The start-up layout (cmake/hot-sections.ld) still places most of what it was generated for: the
# link map of the plug-in shows the sizes of the output sections .text.hot and .rodata.hot, which
# must hold at least 75% of the sizes written in the list's header when it was generated. The
# list names input sections by their mangled names and archive members, so a new release of a
# statically linked Debian package (another inline namespace, other object names) leaves entries
# that match nothing: then regenerate it with scripts/hot-sections.sh.
#   hot_sections_test.sh SOURCE_DIR PLUGIN_BINARY     (its map is PLUGIN_BINARY.map; exit 77 for a
#                                                     sanitizer build, whose code is larger anyway)
set -euo pipefail
src=$1
bin=${VANTORA_PLUGIN_BINARY:-$2}  # scripts/test.sh --release: the Release build
map=$bin.map
list=$src/cmake/hot-sections.ld
[ -f "$map" ] || { echo "no link map $map"; exit 1; }
if grep -q -e 'libasan' -e 'libtsan' -e 'libubsan' "$map"; then
  echo "a sanitizer build: its code sizes say nothing of the layout"
  exit 77
fi
size_of() {  # the size of output section $1 in the map, in KiB
  local hex
  hex=$(awk -v s="$1" '$1 == s && NF >= 3 { print $3; exit }
                       $1 == s && NF == 1 { getline; print $2; exit }' "$map")
  [ -n "$hex" ] && echo $(($hex / 1024))
}
generated() {  # the size written in the list's header for "text" or "rodata", in KiB
  sed -n "s/.*$1 \([0-9]*\) KiB in.*/\1/p" "$list" | head -n 1
}
rc=0
for kind in text rodata; do
  have=$(size_of ".$kind.hot")
  want=$(generated "$kind")
  [ -n "$have" ] || have=0
  if [ -z "$want" ]; then echo "no $kind size in $list"; exit 1; fi
  echo ".$kind.hot: $have KiB placed, $want KiB when generated"
  if [ $((have * 100)) -lt $((want * 75)) ]; then
    echo ".$kind.hot holds less than 75% of what it was generated for: regenerate" \
      "cmake/hot-sections.ld with scripts/hot-sections.sh"
    rc=1
  fi
done
exit $rc
