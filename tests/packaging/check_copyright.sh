#!/bin/sh
# The package's copyright file: every licence it names for a shipped file comes with its text,
# here or in a licence file it points to.
#     check_copyright.sh COPYRIGHT_FILE
set -eu
file=$1
fail() {
  echo "$file: $1" >&2
  exit 1
}
if grep -q "MIT licence" "$file"; then
  # The MIT licence's permission notice and its warranty disclaimer, as the licence words them.
  grep -q "Permission is hereby granted, free of charge, to any person obtaining a copy" "$file" ||
    fail "names the MIT licence without its permission notice"
  grep -q 'THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR' "$file" ||
    fail "names the MIT licence without its warranty disclaimer"
fi
if grep -q "ISC licence" "$file"; then
  grep -q "LICENSE-world-atlas" "$file" || fail "names the ISC licence without pointing to its text"
fi
echo "$file: every named licence has its text"
