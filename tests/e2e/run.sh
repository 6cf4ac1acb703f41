#!/usr/bin/env bash
# Runs the end-to-end tests: installs the locked npm dependencies when they
# are missing or out of date, then node's test runner on one test file.
# Usage: tests/e2e/run.sh BUILD_DIR [FILE] (FILE defaults to viewer.e2e.mjs;
# on the test desktop: DISPLAY set).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VORN_BUILD_DIR=$(realpath "${1:?usage: run.sh BUILD_DIR}")
export VORN_ARTIFACTS=${VORN_ARTIFACTS:-$(realpath -m "$here/../../artifacts")}
# playwright-core never downloads a browser; this keeps it so.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
command -v npm >/dev/null || { echo "run.sh: npm is missing (it comes with the nodejs package)" >&2; exit 1; }

# A screen lock an earlier test left behind would swallow this test's input.
if [[ -n ${VORN_TEST_DESKTOP_DIR:-} && -n ${DISPLAY:-} && $(id -u) -eq 0 ]]; then
  "$here/../../scripts/test-desktop" unlock
fi

cd "$here"
# A copy of the lock file marks what the installed node_modules came from.
if ! cmp -s package-lock.json node_modules/.vorn-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.vorn-installed-lock
fi
exec node --test --test-reporter=spec "${2:-viewer.e2e.mjs}"
