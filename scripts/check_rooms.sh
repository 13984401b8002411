#!/usr/bin/env bash
# Fails on an #include in tools/ that goes against the rooms' directions. The directions are the table under
# "## The command's rooms" in docs/development.md: each row a room and the rooms it may include from.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed
while read -r room may_include; do
  allowed[$room]=" ${may_include//,/ } "
done < <(awk '/^## The command.s rooms/ {on = 1; next} on && /^## / {on = 0}
              on && /^\| *[a-z]+ *\|/ && !/^\| *room / {gsub(/\|/, " "); print $1, substr($0, index($0, $2))}' docs/development.md |
         sed 's/ *$//; s/ *(none)//')
[[ ${#allowed[@]} -gt 0 ]] || { echo "check_rooms: no room table in docs/development.md" >&2; exit 1; }

status=0
for room in "${!allowed[@]}"; do
  [[ -d tools/$room ]] || { echo "check_rooms: the table names tools/$room, which does not exist" >&2; status=1; }
done
while IFS= read -r -d '' file; do
  room=${file#tools/}; room=${room%%/*}
  [[ -v allowed[$room] ]] || { echo "check_rooms: $file is in no room of the table" >&2; status=1; continue; }
  while IFS=: read -r line target; do
    other=${target%%/*}
    [[ $other == "$room" || ! -v allowed[$other] ]] && continue  # its own room, or not a room (the library's)
    if [[ ${allowed[$room]} != *" $other "* ]]; then
      echo "check_rooms: $file:$line includes $target: $room may not include from $other" >&2
      status=1
    fi
  done < <(grep -n '^#include "[^"]*/' "$file" | sed 's/^\([0-9]*\):#include "\([^"]*\)".*/\1:\2/' || true)
done < <(find tools -mindepth 2 \( -name '*.h' -o -name '*.cpp' \) -print0)
exit $status
