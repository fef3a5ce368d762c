# Shared by the build scripts: ccache settings and the configure/build helper.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=true
jobs="$(nproc)"

# configure_and_build <build dir> <cmake args...>
configure_and_build()
{
    local dir="$1"; shift
    cmake -S "$repo" -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}
