#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests.
#   scripts/pg-test-cluster.sh start DIR   initdb into DIR, start it listening only
#                                         on a Unix socket in DIR; prints the
#                                         connection string
#   scripts/pg-test-cluster.sh stop DIR    stops it (fast), keeps DIR
#   scripts/pg-test-cluster.sh restart-stop DIR / restart-start DIR
#                                         stop and start again (the tests'
#                                         server-restart case)
# Run as root, the cluster belongs to an unprivileged user "corvanetest"
# made for it; otherwise to the calling user.
set -euo pipefail
action=$1
dir=$2
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u corvanetest -- "$@"
  else
    "$@"
  fi
}

start_server() {
  as_owner "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-k $dir -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=60" \
    start >/dev/null
}

case "$action" in
  start)
    if [ "$(id -u)" -eq 0 ] && ! id corvanetest >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin corvanetest
    fi
    mkdir -p "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown corvanetest "$dir"; fi
    chmod 755 "$dir"
    as_owner "$PGBIN/initdb" -D "$dir/data" -U corvane --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
    start_server
    echo "host=$dir user=corvane"
    ;;
  stop)
    as_owner "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  restart-stop)
    as_owner "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  restart-start)
    start_server
    ;;
  *)
    echo "usage: $0 start|stop|restart-stop|restart-start DIR" >&2
    exit 2
    ;;
esac
