#!/usr/bin/env bash
# Installs geodex into temporary prefixes, as a static library with the programs and as a
# shared library alone, and checks what a user of the installed tree gets: the installed
# headers are the API's and no others, each compiles on its own, the installed geodex tool
# builds a database, the man pages open, and examples/consumer builds and answers as the
# source table says through find_package, through pkg-config, and with geodex's sources added
# by add_subdirectory while GoogleTest, Google Benchmark and pkg-config are hidden from CMake.
#
# Usage: scripts/check-install.sh       (GEODEX_JOBS, default 6, sets the build's parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${GEODEX_JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-install.sh: $*" >&2
  exit 1
}
step() { printf '== [%ss] %s\n' "$SECONDS" "$*"; }
# quietly LOG COMMAND...: COMMAND's output goes to LOG, shown only when COMMAND fails.
quietly() {
  local log=$work/$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }
}

# The API as users include it (<geodex/Database.h>): every header installed, and no other.
# geodex/CMakeLists.txt installs them; the rest of the sources stays behind libgeodex.
api_headers=(
  geodex/AddressGrammar.h geodex/ByteString.h geodex/Database.h geodex/Exceptions.h
  geodex/Geodex.h geodex/GeodexError.h geodex/Ipv6Address.h geodex/LiveDatabase.h
  geodex/Metadata.h
  # Database's inline Find, IPv4 and IPv6: out of line, an IPv6 lookup takes 8% longer.
  geodex/DatabaseFormat.h geodex/FloorSteps.h geodex/Ipv6Table.h geodex/PrefixTable.h
)

# Addresses and their codes from the shipped source extract: the first, a middle and the
# last address of a few rows, each row's code being the answer (its rows do not overlap).
source_table=datasets/geo-whois-asn-country/geo-whois-asn-country-ipv4-extract.csv
awk -F, '
  function number(text, part) { split(text, part, "."); return ((part[1] * 256 + part[2]) * 256 + part[3]) * 256 + part[4] }
  function dotted(n) { return sprintf("%d.%d.%d.%d", int(n / 16777216), int(n / 65536) % 256, int(n / 256) % 256, n % 256) }
  NR == 1 || NR % 997 == 0 {
    print $1 "\t" $3; print dotted(int((number($1) + number($2)) / 2)) "\t" $3; print $2 "\t" $3
  }' "$source_table" >"$work/expected.tsv"
mapfile -t addresses < <(cut -f1 "$work/expected.tsv")

# check_answers LABEL COUNTRY_PROGRAM DATABASE: the consumer's answers are the table's, through
# Database and through TGeodex.
check_answers() {
  local reader
  for reader in Database TGeodex; do
    local -a mode=()
    [ "$reader" = TGeodex ] && mode=(--tgeodex)
    "$2" "${mode[@]}" "$3" "${addresses[@]}" >"$work/answers.tsv" || fail "$1: country failed"
    diff -u "$work/expected.tsv" "$work/answers.tsv" ||
      fail "$1: $reader's answers differ from $source_table"
  done
  echo "$1: ${#addresses[@]} answers as the source table says, from Database and TGeodex"
}

# check_headers KIND PREFIX: the installed headers are the API's, each compiling on its own.
check_headers() {
  local listed installed
  listed=$(printf '%s\n' "${api_headers[@]}" | sort)
  installed=$(cd "$2/include" && find . -type f -printf '%P\n' | sort)
  if [ "$listed" != "$installed" ]; then
    diff <(echo "$listed") <(echo "$installed") | sed -n 's/^> /installed, not in the API: /p; s/^< /in the API, not installed: /p' >&2
    fail "$1: the installed headers are not the API's"
  fi
  if [ "$1" = static ]; then  # the shared prefix holds the same files
    printf '%s\n' "${api_headers[@]}" |
      CXX=${CXX:-c++} xargs -P "$jobs" -I{} sh -c 'echo "#include <$1>" |
        "$CXX" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$2" -x c++ - ||
        { echo "check-install.sh: $1 does not compile on its own" >&2; exit 255; }' \
        sh {} "$2/include" || fail "$1: a public header is not self-contained"
  fi
}

# check_prefix KIND CMAKE_OPTIONS...: geodex configured by the package preset with the
# options, installed into a fresh prefix, and used from there. The database is the one that
# the first prefix's tool builds.
database=$work/geodex.dat
check_prefix() {
  local kind=$1
  shift
  local build=$work/$kind/build prefix=$work/$kind/prefix
  step "$kind: build and install"
  quietly "$kind.configure.log" cmake --preset package -B "$build" -DGEODEX_BUILD_PYTHON=OFF "$@"
  quietly "$kind.build.log" cmake --build "$build" -j "$jobs"
  quietly "$kind.install.log" cmake --install "$build" --prefix "$prefix"

  step "$kind: installed headers"
  check_headers "$kind" "$prefix"

  if [ -x "$prefix/bin/geodex" ]; then
    step "$kind: installed programs and man pages"
    "$prefix/bin/geodex" build "$source_table" "$database" >/dev/null
    "$prefix/bin/geodex" lookup "$database" "${addresses[@]}" >"$work/lookup.tsv"
    diff -u "$work/expected.tsv" "$work/lookup.tsv" || fail "$kind: geodex lookup disagrees"
    local page rendered
    for page in geodex geodex-build geodex-lookup geodex-serve geodex-test; do
      [ -s "$prefix/share/man/man1/$page.1" ] || fail "$kind: man page $page(1) not installed"
      if command -v man >/dev/null; then
        rendered=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>&1)
        grep -q "^SYNOPSIS" <<<"$rendered" || fail "$kind: man page $page(1) has no synopsis"
      fi
    done
    [ -s "$prefix/share/man/man3/geodex.3" ] || fail "$kind: the library's page geodex(3) not installed"
    if command -v man >/dev/null; then
      rendered=$(MANWIDTH=80 man -l "$prefix/share/man/man3/geodex.3" 2>&1)
      grep -q "^THREAD SAFETY" <<<"$rendered" || fail "$kind: geodex(3) does not render"
    fi
  fi

  step "$kind: consumer through find_package"
  quietly "$kind.consumer.log" cmake -S examples/consumer -B "$work/$kind/cmake-consumer" \
          -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  quietly "$kind.consumer.log" cmake --build "$work/$kind/cmake-consumer"
  check_answers "$kind, find_package" "$work/$kind/cmake-consumer/country" "$database"

  step "$kind: consumer through pkg-config"
  local pcdir
  pcdir=$(dirname "$(find "$prefix" -name geodex.pc)")
  local -a flags
  read -r -a flags < <(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs geodex)
  local libdir
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir geodex)
  "${CXX:-c++}" -std=c++20 -O2 examples/consumer/main.cpp "${flags[@]}" -Wl,-rpath,"$libdir" \
    -o "$work/$kind/country"
  check_answers "$kind, pkg-config" "$work/$kind/country" "$database"
}

check_prefix static
[[ $(ldd "$work/static/country") != *libgeodex* ]] ||
  fail "static: the consumer needs a shared libgeodex"
# The programs' build is most of the time, and a static one proves what the shared one would.
check_prefix shared -DBUILD_SHARED_LIBS=ON -DGEODEX_BUILD_PROGRAMS=OFF
for program in "$work/shared/country" "$work/shared/cmake-consumer/country"; do
  [[ $(ldd "$program") == *"$work/shared/prefix/"*libgeodex.so* ]] ||
    fail "shared: ${program#"$work"/} does not load libgeodex.so from the prefix"
done

step "add_subdirectory: geodex's sources inside the consumer"
# (CMake warns that the three switches went unused: nothing looked for those packages.)
quietly subdir.log cmake -S examples/consumer -B "$work/subdir" -G Ninja \
        -DGEODEX_SOURCE_DIR="$root" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
quietly subdir.log cmake --build "$work/subdir" -j "$jobs"
check_answers "add_subdirectory" "$work/subdir/country" "$database"
if cmake --build "$work/subdir" --target help | grep -Eq '^(geodex_cli|geodex-test|geodex-bench)'; then
  fail "add_subdirectory: geodex's programs or benchmarks are built inside the consumer"
fi

echo "check-install.sh: install, find_package, pkg-config and add_subdirectory all pass"
