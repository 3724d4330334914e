# Sourced by the scripts that start private MariaDB servers for the tests
# and benchmarks: a lone server (servidores-teste) or the nodes of a cluster
# (cluster-teste). Each server lives in a folder M of its own: data in
# M/dados, temporary files in M/tmp, socket M/s.sock, pid M/pid, error log
# M/erros.log, TCP port M/porta. Root connects over the socket without a password.

mp_responde() {
  mariadb --no-defaults --socket="$1/s.sock" -uroot --connect-timeout=2 -e 'select 1' >/dev/null 2>&1
}

mp_vivo() {
  [ -f "$1/pid" ] && kill -0 "$(cat "$1/pid")" 2>/dev/null
}

# Stops the server of M (TERM, then KILL after 30 s) and removes what a
# killed one leaves behind.
mp_para() {
  local m="$1"
  if mp_vivo "$m"; then
    local pid
    pid="$(cat "$m/pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$m/pid" "$m/s.sock" "$m/s.sock.lock"
}

mp_porta_livre() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mp_usuario=()
if [ "$(id -u)" -eq 0 ]; then mp_usuario=(--user=root); fi

# Bootstraps M/dados when it holds no server yet.
mp_instala() {
  local m="$1"
  # A private temporary folder: parallel bootstraps sharing /tmp have lost
  # their own temporary tables ("Could not remove temporary table").
  mkdir -p "$m/tmp"
  [ -d "$m/dados/mysql" ] && return 0
  for _ in 1 2; do
    rm -rf "$m/dados"
    if mariadb-install-db --no-defaults --datadir="$m/dados" --tmpdir="$m/tmp" "${mp_usuario[@]}" \
         --auth-root-authentication-method=normal --skip-test-db >"$m/install.log" 2>&1; then
      return 0
    fi
  done
  cat "$m/install.log" >&2
  return 1
}

# Starts the server of M in the background: PADROES is the option naming
# its settings file (--no-defaults or --defaults-file=...), then come the
# options every private server takes (a lone one and each node of a
# cluster), then the caller's. setsid: the server must outlive the shell
# that CTest runs the script in.
mp_inicia() {
  local m="$1" padroes="$2"
  shift 2
  # max-connections: a round of a hundred stations exporting at once
  # (bench/estacoes) holds a connection each, beside the other tests'.
  setsid mariadbd "$padroes" --datadir="$m/dados" --socket="$m/s.sock" --port="$(cat "$m/porta")" \
    --bind-address=127.0.0.1 --tmpdir="$m/tmp" "${mp_usuario[@]}" --local-infile=1 \
    --pid-file="$m/pid" --log-error="$m/erros.log" \
    --innodb-flush-log-at-trx-commit=2 --max-allowed-packet=64M --max-connections=300 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci "$@" </dev/null >/dev/null 2>&1 &
}

# Waits up to $2 seconds (default 30) for the server of M to answer.
mp_espera() {
  local m="$1" segundos="${2:-30}"
  for _ in $(seq 1 $((segundos * 10))); do
    if mp_responde "$m"; then
      return 0
    fi
    sleep 0.1
  done
  echo "o MariaDB não respondeu em $m/s.sock" >&2
  tail -n 20 "$m/erros.log" >&2 || true
  return 1
}
