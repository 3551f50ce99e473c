#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The configuration of scripts/test.sh, so that running both builds build/ only once.
bash scripts/build.sh -DVORNA_WERROR=ON
# The main job: collect the shipped feed list into ti.db in this folder.
./build/bin/vorna-ti ingest --feeds config/feeds.yaml --sources config/sources.yaml
