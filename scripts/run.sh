#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The main job: collect the shipped feed list into ti.db in this folder.
./build/bin/vorna-ti ingest --feeds config/feeds.yaml --sources config/sources.yaml
