#!/usr/bin/env bash
# Fails when a source file under src/ or tests/ differs from the committed format (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c')
clang-format --dry-run --Werror "${files[@]}"
