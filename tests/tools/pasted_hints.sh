#!/usr/bin/env bash
# Every hint the command prints works when pasted, in order. In a mount namespace of its own, over a copy of /etc,
# a user meets each way a log can be out of its reach; the commands of each hint run as root there, one by one,
# and the user tries again, until the command works. The machine's own users and groups are not touched.
# Needs root (it skips otherwise). Arguments: the command (after an emulator, if any).
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "pasted hints: needs root, skipped"; exit 77; }
if [ -z "${ZEPHLOG_HINTS_INSIDE:-}" ]; then
  exec env ZEPHLOG_HINTS_INSIDE=1 unshare --mount --propagation private "$0" "$@"
fi
zephlog=("$@")
fail() { echo "pasted hints: $*" >&2; exit 1; }

scratch=$(mktemp -d /tmp/zephlog-hints.XXXXXX)
chmod 755 "$scratch"
cp -a /etc "$scratch/etc"
mount --bind "$scratch/etc" /etc
trap 'umount /etc; rm -rf "$scratch"' EXIT

# The user, and an ordinary group it is not in, in the copy only. The databases are put back before each case.
user=zephlog-hint-user
uid=64123
while getent passwd $uid >/dev/null || getent group $uid >/dev/null; do uid=$((uid + 1)); done
sed -i '/^zephlog:/d' /etc/group /etc/gshadow
echo "$user:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >>/etc/passwd
echo "$user:!:19000::::::" >>/etc/shadow
echo "$user:x:$uid:" >>/etc/group
echo "$user:!::" >>/etc/gshadow
groupadd zephlog-hint-group
mkdir "$scratch/saved"
databases=(passwd shadow group gshadow)
for file in "${databases[@]}"; do cp -p "/etc/$file" "$scratch/saved/"; done

as_user() { setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"; }
# The lines of the hint's commands: those indented by four spaces after "To fix it, run as root:".
hint_commands() { sed -n '/To fix it, run as root:/,/^then /s/^    //p'; }

# One case: its name, then the user's command line. Up to three hints, each pasted in turn.
follow_hints() {
  local name=$1 round commands command
  shift
  for round in 1 2 3 4; do
    if as_user "$@" >"$scratch/out" 2>"$scratch/err"; then
      [ "$round" -gt 1 ] || fail "$name: the user could do it before any hint"
      return
    fi
    commands=$(hint_commands <"$scratch/err")
    [ -n "$commands" ] || fail "$name: no commands in the hint:"$'\n'"$(cat "$scratch/err")"
    if grep -qE -- '-aG +root\b|chgrp +root\b' <<<"$commands"; then
      fail "$name: the hint hands out root's group:"$'\n'"$commands"
    fi
    while IFS= read -r command; do
      sh -c "$command" >"$scratch/pasted" 2>&1 || fail "$name: '$command' failed: $(cat "$scratch/pasted")"
    done <<<"$commands"
  done
  fail "$name: still refused after three hints:"$'\n'"$(cat "$scratch/err")"
}

case_dir() {  # a fresh directory for a case, reachable by everyone, and the databases as they were
  for file in "${databases[@]}"; do cp -p "$scratch/saved/$file" /etc/; done
  rm -rf "$scratch/case" && mkdir -m 755 "$scratch/case"
  echo "$scratch/case"
}
stored() {  # a log file with one entry, made by root; then its mode and group
  env ZEPHLOG_LOG_FILE="$1" "${zephlog[@]}" log 2 7 "stored by root" && chmod "$2" "$1" && chgrp "$3" "$1"
}

dir=$(case_dir)
follow_hints "log into a directory not made yet" \
  env ZEPHLOG_LOG_FILE="$dir/missing/LOGFILE.DAT" "${zephlog[@]}" log 2 7 "first entry"

dir=$(case_dir) && stored "$dir/LOGFILE.DAT" 640 root
follow_hints "read a file of root's group" "${zephlog[@]}" show "$dir/LOGFILE.DAT"

dir=$(case_dir) && stored "$dir/LOGFILE.DAT" 600 zephlog-hint-group
follow_hints "read a file of another group without group rights" "${zephlog[@]}" show "$dir/LOGFILE.DAT"

dir=$(case_dir) && mkdir -m 700 "$dir/private" && stored "$dir/private/LOGFILE.DAT" 600 root
follow_hints "read a file in a directory closed to others" "${zephlog[@]}" show "$dir/private/LOGFILE.DAT"

dir=$(case_dir) && mkdir -m 755 "$dir/shut"
follow_hints "create the log in a directory of root's" \
  env ZEPHLOG_LOG_FILE="$dir/shut/LOGFILE.DAT" "${zephlog[@]}" log 2 7 "first entry"

dir=$(case_dir) && stored "$dir/LOGFILE.DAT" 644 root
follow_hints "log into a file only root writes" \
  env ZEPHLOG_LOG_FILE="$dir/LOGFILE.DAT" "${zephlog[@]}" log 2 7 "second entry"
echo "pasted hints: ok"
