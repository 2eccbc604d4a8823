#!/usr/bin/env bash
# Builds the program and runs it: against the controller simulator when no converter is attached.
# Arguments go to scripts/demo.sh (--sim, --real, -- dspsim options).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
exec bash scripts/demo.sh "$@"
