#!/usr/bin/env bash
# Builds everything and runs the whole test suite headless: every suite on the
# database file, then the engine-dependent suites (label "server") once more
# against a throwaway PostgreSQL cluster of their own, stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600 -LE server || status=$?

PGBIN=/usr/lib/postgresql/15/bin
if [ -x "$PGBIN/initdb" ]; then
  cluster_script="$PWD/../scripts/pg-test-cluster.sh"
  pgdir=$(mktemp -d /tmp/corvane-pgtest.XXXXXX)
  cleanup() {
    bash "$cluster_script" stop "$pgdir" || true
    rm -rf "$pgdir"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  CORVANE_TEST_PGCONN=$(bash "$cluster_script" start "$pgdir")
  export CORVANE_TEST_PGCONN
  # The server-restart case stops and starts the cluster through these.
  export CORVANE_TEST_PGSTOP="bash $cluster_script restart-stop $pgdir"
  export CORVANE_TEST_PGSTART="bash $cluster_script restart-start $pgdir"
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600 -L server || status=$?
else
  echo "PostgreSQL 15 is not installed: the server suites were not run"
fi
exit $status
