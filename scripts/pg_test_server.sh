#!/usr/bin/env bash
# A private PostgreSQL 15 server with PostGIS for tests and benchmarks.
#   pg_test_server.sh start DIR [OWNER_PID]   makes a cluster in DIR/data and starts it
#   pg_test_server.sh stop DIR                stops it (and removes nothing)
# The server listens on a Unix socket in DIR only (no TCP port); its superuser is
# "postgres" (trusted on the socket), and the database "vexa_test" has PostGIS. Run as
# root, the cluster belongs to nobody (initdb refuses root), and DIR is made theirs.
# With OWNER_PID a watcher stops the server once that process is gone, so that a test
# program that dies without stopping it leaves no server behind. start prints the
# libpq connection text of the database on stdout and fails, with the server's log,
# when the server does not come up.
set -euo pipefail
bin="${PG_BIN:-/usr/lib/postgresql/15/bin}"
action="${1:-}"
dir="${2:-}"
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [OWNER_PID]" >&2; exit 2; }
[ "$action" != start ] || mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
run() { env HOME="$dir" "${as_owner[@]}" "$@"; }

case "$action" in
start)
  for b in initdb pg_ctl postgres; do
    [ -x "$bin/$b" ] || { echo "$0: no $bin/$b (scripts/deps.sh installs postgresql-15)" >&2; exit 1; }
  done
  [ -f /usr/share/postgresql/15/extension/postgis.control ] ||
    { echo "$0: no PostGIS for PostgreSQL 15 (scripts/deps.sh installs postgresql-15-postgis-3)" >&2; exit 1; }
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$dir"
  fi
  chmod 0755 "$dir"
  run "$bin/initdb" -D "$data" -U postgres --auth-local=trust --auth-host=reject -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; echo "$0: initdb failed" >&2; exit 1; }
  # The socket in DIR only; the login roles the tests make log in with a password.
  cat >>"$data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$dir'
max_connections = 60
shared_buffers = ${PG_SHARED_BUFFERS:-128MB}
fsync = on
log_min_messages = warning
EOF
  cat >"$data/pg_hba.conf" <<EOF
local all postgres trust
local all all scram-sha-256
EOF
  if ! run "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 30 start >"$dir/pg_ctl.log" 2>&1; then
    cat "$dir/pg_ctl.log" "$dir/server.log" >&2 || true
    echo "$0: the server did not start" >&2
    exit 1
  fi
  psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -U postgres)
  if ! { run "${psql[@]}" -d postgres -c "CREATE DATABASE vexa_test" &&
         run "${psql[@]}" -d vexa_test -c "CREATE EXTENSION postgis"; } >"$dir/setup.log" 2>&1; then
    cat "$dir/setup.log" >&2
    run "$bin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
    echo "$0: PostGIS could not be set up" >&2
    exit 1
  fi
  if [ -n "${3:-}" ]; then
    owner="$3"
    # The watcher lives apart from the caller's process group and output.
    setsid bash -c 'while kill -0 "$0" 2>/dev/null && [ -f "$1/postmaster.pid" ]; do sleep 1; done
                    [ -f "$1/postmaster.pid" ] && exec '"${as_owner[*]:-}"' "$2/pg_ctl" -D "$1" -m fast stop' \
      "$owner" "$data" "$bin" </dev/null >/dev/null 2>&1 &
  fi
  printf 'host=%s port=5432 user=postgres dbname=vexa_test\n' "$dir"
  ;;
stop)
  if [ -f "$data/postmaster.pid" ]; then
    run "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR [OWNER_PID]" >&2
  exit 2
  ;;
esac
