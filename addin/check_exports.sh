#!/bin/sh
# Fails unless the module's dynamic symbol table defines exactly one symbol,
# the entry point INITEXPERT0016, as an unmangled function.
set -eu
module=$1
symbols=$(nm -D --defined-only "$module" | awk '{ print $2 " " $3 }')
if [ "$symbols" != "T INITEXPERT0016" ]; then
  echo "check_exports: $module defines:" >&2
  echo "$symbols" >&2
  exit 1
fi
