#!/usr/bin/env bash
# Fails when a C++ file tracked in the repository drifts from .clang-format (prints the places).
# Fix with: git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror
