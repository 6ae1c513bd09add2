#!/usr/bin/env bash
# Requests per second of the web server next to nginx, measured in the same run with wrk:
# a small JSON resource and a static file of the web root, keep-alive and a new connection per
# request. Installs nothing: it needs wrk and nginx (Debian packages wrk, nginx-light) and the
# build's bench_http_serve.
# Usage: tests/bench/http_wrk.sh [build-dir]   (default build/release); JX_WRK_SECONDS=10
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
seconds="${JX_WRK_SECONDS:-10}"
serve="$build/tests/bench_http_serve"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
for need in wrk "$nginx_bin" "$serve"; do
  if ! command -v "$need" >/dev/null 2>&1 && [[ ! -x "$need" ]]; then
    echo "http_wrk: $need is missing (apt-get install wrk nginx-light; build the bench_http_serve target)"
    exit 0
  fi
done

work="$(mktemp -d)"
cleanup() {
  [[ -n "${nginx_pid:-}" ]] && kill "$nginx_pid" 2>/dev/null || true
  [[ -n "${serve_fd:-}" ]] && exec {serve_fd}>&- || true
  [[ -n "${serve_pid:-}" ]] && wait "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/HTTP/css" "$work/nginx/jovarex/css" "$work/nginx/logs"
head -c 16384 /dev/urandom | base64 >"$work/HTTP/css/bench.css"
cp "$work/HTTP/css/bench.css" "$work/nginx/jovarex/css/bench.css"

ours=18081
theirs=18082
# One worker process per core, as nginx is usually run.
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    root $work/nginx;
    location /jovarex/css/ { add_header Cache-Control "max-age=3600"; }
  }
}
CONF
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
exec {serve_fd}> >("$serve" "$ours" "$work" >"$work/serve.out")
serve_pid=$!
sleep 1

rps() {  # url [extra wrk args...]
  local url="$1"; shift
  wrk -t4 -c32 -d"${seconds}s" "$@" "$url" | awk '/Requests\/sec/ {print $2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

file="/jovarex/css/bench.css"
ka_ours=$(rps "http://127.0.0.1:$ours$file")
ka_nginx=$(rps "http://127.0.0.1:$theirs$file")
cl_ours=$(rps "http://127.0.0.1:$ours$file" -H "Connection: close")
cl_nginx=$(rps "http://127.0.0.1:$theirs$file" -H "Connection: close")
json_ka=$(rps "http://127.0.0.1:$ours/jovarex/json/bench")
json_cl=$(rps "http://127.0.0.1:$ours/jovarex/json/bench" -H "Connection: close")

printf "%-34s %12s %12s %8s\n" "case" "ours req/s" "nginx req/s" "ratio"
printf "%-34s %12s %12s %8s\n" "static file, keep-alive" "$ka_ours" "$ka_nginx" "$(ratio "$ka_ours" "$ka_nginx")"
printf "%-34s %12s %12s %8s\n" "static file, connection per request" "$cl_ours" "$cl_nginx" "$(ratio "$cl_ours" "$cl_nginx")"
printf "%-34s %12s %12s %8s\n" "JSON resource, keep-alive" "$json_ka" "-" "$(ratio "$json_ka" "$ka_nginx")"
printf "%-34s %12s %12s %8s\n" "JSON resource, connection per request" "$json_cl" "-" "$(ratio "$json_cl" "$cl_nginx")"
echo "goal: static file ratio >= 0.5, keep-alive and connection per request"
