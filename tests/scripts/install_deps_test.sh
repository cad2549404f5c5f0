#!/usr/bin/env bash
# scripts/install-deps against stand-ins for apt-get, dpkg and dpkg-query on
# PATH: while another program holds Debian's package lock it tries again,
# for as long as it may wait; any other failure fails at once.
# Usage: install_deps_test.sh PROJECT_DIR
set -euo pipefail
project=${1:?the project folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Every package is missing; one architecture.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\n[ "$1" = --print-architecture ] && echo amd64\nexit 0\n' >"$work/bin/dpkg"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# apt-get: the first $LOCKED calls fail as a held lock makes them fail (or
# with another error when $OTHER is set); each call is logged.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$WORK/calls"
n=$(wc -l <"$WORK/calls")
if [ -n "${OTHER:-}" ]; then
  echo "E: Unable to locate package nosuch" >&2
  exit 100
fi
if [ "$n" -le "$LOCKED" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (packagekitd)" >&2
  exit 100
fi
exit 0
FAKE
chmod +x "$work/bin/"*

failures=0
check() {  # what, expected status, expected calls, a text stderr must hold
  local what=$1 status=$2 calls=$3 text=$4 got=0
  PATH="$work/bin:$PATH" WORK=$work VELLTEXT_LOCK_POLL=0 "$project/scripts/install-deps" cgi \
    >"$work/out" 2>"$work/err" || got=$?
  local made
  made=$(wc -l <"$work/calls")
  if [ "$got" -ne "$status" ] || [ "$made" -ne "$calls" ] || ! grep -q -- "$text" "$work/err"; then
    echo "FAIL: $what: status $got (want $status), $made apt-get calls (want $calls)"
    sed 's/^/  | /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok - $what"
  fi
  rm -f "$work/calls"
  touch "$work/calls"
}
touch "$work/calls"
export LOCKED OTHER VELLTEXT_LOCK_WAIT
LOCKED=2 OTHER="" VELLTEXT_LOCK_WAIT=600
check "a lock held for two tries: update a third time, then install" 0 4 "another program holds the package lock"
LOCKED=0
check "no lock: update, install" 0 2 "installing apache2-bin"
LOCKED=100 VELLTEXT_LOCK_WAIT=0
check "a lock held past the wait: fails with the lock's message" 1 1 "Could not get lock"
LOCKED=0 OTHER=1 VELLTEXT_LOCK_WAIT=600
check "another failure: no second try" 1 1 "apt-get update failed"
exit "$failures"
