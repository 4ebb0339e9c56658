#!/usr/bin/env bash
# Refuses an include across the layer rules of docs/architecture.md: dependencies point down
# only; `framework` knows nothing of Vantora (no client/ or provider/), `client` nothing of the
# host (no framework/ or provider/), and `sim` shares no code with `client` (only core/). Only
# includes of the project's own folders are checked ("layer/..."); system and generated headers
# are not. Prints every include refused and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each layer (a folder of src/) and the layers it may include, itself among them.
declare -A allowed=(
  [core]="core"
  [http]="core http"
  [client]="core http client"
  [framework]="core http framework"
  [provider]="core http client framework provider"
  [sim]="core sim"
)
layers="${!allowed[*]}"
refused=0
check() {  # check FILE LAYER
  local file=$1 layer=$2 line target
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%/*}
    [[ " $layers " == *" $target "* ]] || continue  # not one of the project's folders
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "$file: $layer may not include $target/ ($line)"
      refused=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$file" || true)
}
for layer in $layers; do
  while IFS= read -r -d '' f; do check "$f" "$layer"; done \
    < <(find "src/$layer" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -print0)
done
# The program's entry point meets the provider and the framework only.
allowed[main]="framework provider"
check src/main.cpp main
if [ "$refused" -ne 0 ]; then
  echo "layer rules: docs/architecture.md, \"Architecture\"" >&2
  exit 1
fi
echo "includes follow the layer rules"
