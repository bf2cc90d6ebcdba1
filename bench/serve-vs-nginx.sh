#!/usr/bin/env bash
# geodex serve beside nginx with its MMDB module (libnginx-mod-http-geoip2), in one run, on
# 127.0.0.1 alone, driven by wrk with 64 keep-alive connections and a random IPv4 address a
# request:
#   1. single lookups: nginx (4 workers, "return 200" with the country of $arg_ip from the
#      MMDB edition of the same release) and geodex serve --threads 4, requests a second and
#      p99 latency, with the ratio;
#   2. batch: POST of 1,000 addresses a request, lookups a second;
#   3. 100 reloads under the single-lookup load, every other one a broken file: failed
#      requests (must be 0) and the reload counters;
#   4. 1,000 slow clients (a byte a second) beside the load: throughput with and without.
#
#   bench/serve-vs-nginx.sh                 10 s a measurement
#   SECONDS_EACH=5 bench/serve-vs-nginx.sh
# The geodex program is build/release/cli/geodex, else build/default/cli/geodex (GEODEX=...
# to choose); the data is .cache/geo-whois-asn-country (scripts/fetch-data.sh --mmdb).
# Skips the nginx part, with a message, where nginx or its module is absent.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${SECONDS_EACH:-10}"
here=bench/serve
data=.cache/geo-whois-asn-country
geodex="${GEODEX:-}"
for candidate in build/release/cli/geodex build/default/cli/geodex; do
  [[ -z $geodex && -x $candidate ]] && geodex=$candidate
done
[[ -n $geodex ]] || { echo "serve-vs-nginx: build geodex first (cmake --preset release)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "serve-vs-nginx: SKIPPED: wrk is not installed" >&2; exit 0; }
csv4=$data/geo-whois-asn-country-ipv4.csv
csv6=$data/geo-whois-asn-country-ipv6.csv
[[ -s $csv4 ]] || { echo "serve-vs-nginx: SKIPPED: no $csv4 (scripts/fetch-data.sh)" >&2; exit 0; }
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

sources=("$csv4")
[[ -s $csv6 ]] && sources+=("$csv6")
"$geodex" build "${sources[@]}" "$work/geodex.dat" >/dev/null
cp "$work/geodex.dat" "$work/good.dat"
head -c 100000 "$work/good.dat" >"$work/broken.dat"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1$2" && return 0
    sleep 0.1
  done
  echo "serve-vs-nginx: nothing answers on port $1" >&2
  return 1
}
# "requests/s p99_ms non2xx errors" from a wrk run's text.
wrk_figures() {
  awk '/Requests\/sec/ {rps=$2}
       /^ +99%/ {p=$2; if (p ~ /us$/) {sub(/us/,"",p); p=p/1000} else if (p ~ /ms$/) {sub(/ms/,"",p)} else if (p ~ /s$/) {sub(/s/,"",p); p=p*1000}}
       /Non-2xx/ {bad=$NF}
       /Socket errors/ {gsub(",",""); err=$4+$6+$8+$10}
       END {printf "%s %s %d %d\n", rps, p, bad, err}'
}
run_wrk() {  # port prefix seconds [lua]
  LOOKUP_PREFIX="$2" wrk -t4 -c64 -d"$3"s --latency -s "${4:-$here/random-ipv4.lua}" \
    "http://127.0.0.1:$1" | wrk_figures
}

gport=$(free_port)
"$geodex" serve --listen "127.0.0.1:$gport" --threads 4 "$work/geodex.dat" 2>"$work/serve.log" &
gpid=$!
pids+=("$gpid")
wait_port "$gport" /healthz

nginx_figures=""
module=/usr/lib/nginx/modules/ngx_http_geoip2_module.so
mmdb=$data/geo-whois-asn-country.mmdb
[[ -s $mmdb ]] || mmdb=$data/geo-whois-asn-country-ipv4.mmdb
if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
  echo "serve-vs-nginx: SKIPPED the nginx anchor: nginx is not installed"
elif [[ ! -f $module ]]; then
  echo "serve-vs-nginx: SKIPPED the nginx anchor: $module is absent (libnginx-mod-http-geoip2)"
elif [[ ! -s $mmdb ]]; then
  echo "serve-vs-nginx: SKIPPED the nginx anchor: no MMDB file (scripts/fetch-data.sh --mmdb)"
else
  nport=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
load_module $module;
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  geoip2 $(realpath "$mmdb") { \$country source=\$arg_ip country_code; }
  server {
    listen 127.0.0.1:$nport;
    location / { default_type text/plain; return 200 "\$country\n"; }
  }
}
CONF
  PATH=$PATH:/usr/sbin nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
  wait_port "$nport" "/?ip=1.1.1.1"
  echo "nginx answers 1.1.1.1 with $(curl -s "http://127.0.0.1:$nport/?ip=1.1.1.1")"
  run_wrk "$nport" "/?ip=" 2 >/dev/null  # warm-up
fi
echo "geodex answers 1.1.1.1 with $(curl -s "http://127.0.0.1:$gport/v1/lookup/1.1.1.1")"
run_wrk "$gport" "/v1/lookup?ip=" 2 >/dev/null
# The machine may be shared: the two take turns, ROUNDS times, and each keeps its best round
# (by requests a second; its p99 is that round's).
best() { sort -k1,1 -g -r | head -1; }
rounds="${ROUNDS:-3}"
nginx_runs=""
geodex_runs=""
for _ in $(seq "$rounds"); do
  if [[ -n ${nport:-} ]]; then nginx_runs+="$(run_wrk "$nport" "/?ip=" "$seconds")"$'\n'; fi
  geodex_runs+="$(run_wrk "$gport" "/v1/lookup?ip=" "$seconds")"$'\n'
done
nginx_figures=$(printf "%s" "$nginx_runs" | grep . | best || true)
geodex_figures=$(printf "%s" "$geodex_runs" | grep . | best)

echo
echo "== single lookups: wrk -t4 -c64 -d${seconds}s, a random IPv4 address a request, best of $rounds rounds each"
printf "rounds (requests/s p99_ms non2xx errors):\n nginx:\n%s geodex:\n%s" "$nginx_runs" "$geodex_runs"
printf "%-28s %12s %10s %8s %8s\n" "server" "requests/s" "p99 ms" "non-2xx" "errors"
if [[ -n $nginx_figures ]]; then
  read -r nrps np99 nbad nerr <<<"$nginx_figures"
  printf "%-28s %12.0f %10.3f %8d %8d\n" "nginx + geoip2, 4 workers" "$nrps" "$np99" "$nbad" "$nerr"
fi
read -r grps gp99 gbad gerr <<<"$geodex_figures"
printf "%-28s %12.0f %10.3f %8d %8d\n" "geodex serve --threads 4" "$grps" "$gp99" "$gbad" "$gerr"
if [[ -n $nginx_figures ]]; then
  awk -v g="$grps" -v n="$nrps" -v gp="$gp99" -v np="$np99" \
    'BEGIN {printf "ratio geodex/nginx: %.2fx requests/s, p99 %.2fx of nginx'"'"'s\n", g/n, gp/np}'
fi

echo
echo "== batch: POST of 1,000 random IPv4 addresses a request, wrk -t4 -c16 -d${seconds}s"
batch=$(wrk -t4 -c16 -d"$seconds"s --latency -s "$here/batch-ipv4.lua" "http://127.0.0.1:$gport" | wrk_figures)
read -r brps bp99 bbad berr <<<"$batch"
awk -v r="$brps" -v p="$bp99" -v b="$bbad" -v e="$berr" \
  'BEGIN {printf "%.0f requests/s = %.1f M lookups/s, p99 %.3f ms, non-2xx %d, errors %d\n", r, r*1000/1e6, p, b, e}'

echo
reloads() {
  curl -s "http://127.0.0.1:$gport/metrics" |
    awk '/^geodex_reloads_total/ {n += $2} END {print n + 0}'
}
echo "== 100 reloads under the single-lookup load (every other one a broken file)"
(
  for i in $(seq 100); do
    if ((i % 2)); then cp "$work/good.dat" "$work/next.dat"; else cp "$work/broken.dat" "$work/next.dat"; fi
    mv "$work/next.dat" "$work/geodex.dat"
    kill -HUP "$gpid"
    # The next one only after this one was counted: signals sent close together merge.
    for _ in $(seq 200); do
      (($(reloads) >= i)) && break
      sleep 0.01
    done
  done
) &
reloader=$!
reload_figures=$(run_wrk "$gport" "/v1/lookup?ip=" "$seconds")
wait "$reloader"
sleep 0.5
read -r rrps rp99 rbad rerr <<<"$reload_figures"
done_count=$(curl -s "http://127.0.0.1:$gport/metrics" | awk '/^geodex_reloads_total\{result="done"\}/ {print $2}')
failed_count=$(curl -s "http://127.0.0.1:$gport/metrics" | awk '/^geodex_reloads_total\{result="failed"\}/ {print $2}')
printf "%.0f requests/s, p99 %.3f ms, failed requests: %d non-2xx + %d socket errors; reloads done %s, failed %s\n" \
  "$rrps" "$rp99" "$rbad" "$rerr" "$done_count" "$failed_count"
cp "$work/good.dat" "$work/next.dat" && mv "$work/next.dat" "$work/geodex.dat" && kill -HUP "$gpid"

echo
echo "== 1,000 slow clients (a byte a second) beside the load, best of $rounds rounds each"
# The slow clients' own process runs at the lowest priority, so that on a busy machine it
# takes as little as it can from wrk and the server; what they cost the server itself is
# measured apart, as its CPU time while they alone are connected.
server_ticks() { awk '{print $14 + $15}' "/proc/$gpid/stat"; }
slow_seconds=$((seconds + 4))
before=$(server_ticks)
nice -n 19 python3 "$here/slow-clients.py" 127.0.0.1 "$gport" 1000 "$slow_seconds" >"$work/slow.txt"
after=$(server_ticks)
cat "$work/slow.txt"
awk -v t=$((after - before)) -v s="$slow_seconds" -v hz="$(getconf CLK_TCK)" \
  'BEGIN {printf "CPU time of the server for them alone: %.2f s in %d s (%.1f%% of one thread)\n", t/hz, s, t*100/hz/s}'
alone_runs=""
crowded_runs=""
for _ in $(seq "$rounds"); do
  alone_runs+="$(run_wrk "$gport" "/v1/lookup?ip=" "$seconds")"$'\n'
  nice -n 19 python3 "$here/slow-clients.py" 127.0.0.1 "$gport" 1000 "$slow_seconds" >/dev/null &
  slow=$!
  sleep 3
  crowded_runs+="$(run_wrk "$gport" "/v1/lookup?ip=" "$seconds")"$'\n'
  wait "$slow"
done
printf "rounds alone:\n%sbeside the slow clients:\n%s" "$alone_runs" "$crowded_runs"
read -r arps _ _ _ <<<"$(printf "%s" "$alone_runs" | grep . | best)"
read -r crps cp99 cbad cerr <<<"$(printf "%s" "$crowded_runs" | grep . | best)"
awk -v a="$arps" -v c="$crps" -v b="$cbad" -v e="$cerr" -v p="$cp99" \
  'BEGIN {printf "alone %.0f requests/s, beside the slow clients %.0f (%.1f%% lower), p99 %.3f ms, non-2xx %d, errors %d\n", a, c, (a-c)*100/a, p, b, e}'
