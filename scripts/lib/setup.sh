# Shared set-up for the scripts: install what the build needs (Debian 12, as root) and
# build into a folder of the project. Progress goes to standard error so that standard
# output belongs to the program alone.

ZIRPEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian packages the build and the tests need.
ZIRPEL_PACKAGES=(g++ make cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                 libsndfile1-dev libasound2-dev nlohmann-json3-dev)

zirpel_note() { printf 'zirpel: %s\n' "$*" >&2; }

# Installs the missing packages among the arguments (runs apt-get update once first).
zirpel_install() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        zirpel_note "missing packages: ${missing[*]} (run as root, or install them with apt-get)"
        return 1
    fi
    zirpel_note "installing ${missing[*]}"
    local log="${TMPDIR:-/tmp}/zirpel-apt.log"
    if [ -z "${ZIRPEL_APT_UPDATED:-}" ]; then
        apt-get update -q >"$log" 2>&1 || { cat "$log" >&2; return 1; }
        ZIRPEL_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1 \
        || { cat "$log" >&2; return 1; }
}

# The folder of a preset of CMakePresets.json: build/ for release, build-NAME for the others.
zirpel_preset_dir() {
    if [ "$1" = release ]; then echo "$ZIRPEL_ROOT/build"; else echo "$ZIRPEL_ROOT/build-$1"; fi
}

# zirpel_build DIR [cmake options...] -- [targets...]: configures (once) and builds DIR.
# The options may name a preset (--preset NAME) whose folder is DIR.
zirpel_build() {
    local dir=$1; shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    targets=("$@")
    local log="$dir.log"
    mkdir -p "$dir"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ZIRPEL_ROOT" -B "$dir" -G Ninja "${options[@]}" >"$log" 2>&1 \
            || { cat "$log" >&2; zirpel_note "configuring $dir failed"; return 1; }
    fi
    local target_args=()
    for t in "${targets[@]}"; do target_args+=(--target "$t"); done
    cmake --build "$dir" "${target_args[@]}" >"$log" 2>&1 \
        || { cat "$log" >&2; zirpel_note "building $dir failed"; return 1; }
}
