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
    openssl p7zip-full coreutils xdg-utils shared-mime-info)

# configure_and_build DIR [CMAKE ARGS...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$stickvaulto_root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$stickvaulto_jobs"
}
