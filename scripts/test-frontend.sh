#!/usr/bin/env bash
# Runs the page tests: node's test runner with playwright-core driving Debian's
# chromium. Installs the npm packages from the lock file first when they are
# missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/../frontend"

for tool in node npm /usr/bin/chromium; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "test-frontend: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

# npm ci leaves a copy of the lock file it installed from; a different lock file
# means the installed packages are stale.
stamp=node_modules/.installed-package-lock.json
if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
fi

node --test tests/*.test.mjs
