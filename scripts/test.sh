#!/bin/sh
# Installs, builds and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
cd ..
./scripts/sanitize.sh address
