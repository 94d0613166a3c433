#!/usr/bin/env bash
# Placeholder until the demo exists: says what was built.
set -euo pipefail
build=${1:-build/host}
echo "Built the host tools and tests in $build and the DOS programs in $build/dos:"
ls "$build/dos" 2>/dev/null || true
