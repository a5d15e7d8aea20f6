# Shared by scripts/run and scripts/test: installs what the build needs when it is missing.
# Sourced, not run.

stickvaulto_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stickvaulto_jobs=$(nproc 2>/dev/null || echo 2)

# ensure_packages PKG...: installs the Debian packages that are not installed yet.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

stickvaulto_build_packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev
    openssl p7zip-full coreutils xdg-utils shared-mime-info
    qt6-base-dev libgl-dev fonts-dejavu-core libqt6svg6 adwaita-icon-theme lld
    qt6-translations-l10n)

# The fuzz targets need clang and its libFuzzer runtime.
stickvaulto_fuzz_packages=(clang libclang-rt-14-dev)

# disk_report: the free space where the builds and the tests' temporary files go, so that a run
# that fails for want of space says so at once.
disk_report() {
    df -h "$stickvaulto_root" "${TMPDIR:-/tmp}" 2>/dev/null | awk 'NR == 1 || !seen[$1]++'
}

# configure_and_build DIR [CMAKE ARGS...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$stickvaulto_root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$stickvaulto_jobs"
}

# fuzz_run_one TARGET RUNS FOLDER: one fuzz target for RUNS inputs from a corpus inside FOLDER
# that starts with the sound files the target writes there as seeds (fuzz/seeds.h), so that the
# readers get past their checksums; FOLDER also holds the program's private temporary folder, its
# output (log) and its exit code (rc). A target that wrote no seed fails: a run from nothing
# hardly gets past the first check of a reader.
fuzz_run_one() {
    local target=$1 runs=$2 folder=$3 rc=0
    mkdir -p "$folder/corpus" "$folder/tmp"
    (cd "$folder" && exec env -u XDG_RUNTIME_DIR TMPDIR="$folder/tmp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$target" -runs="$runs" -seed=1 -rss_limit_mb=2048 -timeout=60 -max_total_time=300 \
        -artifact_prefix="$folder/" corpus) >"$folder/log" 2>&1 || rc=$?
    if [ "$rc" = 0 ] && ! compgen -G "$folder/corpus/seed-*" >/dev/null; then
        echo "$(basename "$target") wrote no seeds into its corpus (fuzz/seeds.h)" >>"$folder/log"
        rc=1
    fi
    echo "$rc" >"$folder/rc"
}

# fuzz_smoke DIR RUNS: runs every fuzz target built in DIR for RUNS inputs, up to
# stickvaulto_jobs at a time. Prints the output of each target that fails; returns non-zero
# when any did (or when there is none).
fuzz_smoke() {
    local dir=$1 runs=$2 scratch target name failed=()
    local targets=("$dir"/fuzz/fuzz_*)
    if [ ! -x "${targets[0]}" ]; then
        echo "no fuzz targets in $dir"
        return 1
    fi
    scratch=$(mktemp -d)
    for target in "${targets[@]}"; do
        fuzz_run_one "$(realpath "$target")" "$runs" "$scratch/$(basename "$target")" &
        while [ "$(jobs -rp | wc -l)" -ge "$stickvaulto_jobs" ]; do wait -n || true; done
    done
    wait
    for target in "${targets[@]}"; do
        name=$(basename "$target")
        if [ "$(cat "$scratch/$name/rc" 2>/dev/null)" != 0 ]; then
            failed+=("$name")
            echo "---- $name failed:"
            tail -n 60 "$scratch/$name/log"
        fi
    done
    echo "fuzz targets: $((${#targets[@]} - ${#failed[@]})) of ${#targets[@]} ran $runs inputs cleanly"
    rm -rf "$scratch"
    [ ${#failed[@]} -eq 0 ]
}
