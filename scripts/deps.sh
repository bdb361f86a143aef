# Sourced by the scripts in this folder: makes sure that Debian packages the build
# needs are installed. As root it installs what is missing with apt-get; otherwise it
# prints the exact install line and stops.

# need_packages PACKAGE...: every PACKAGE installed, or stop.
need_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "Installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "natjoin needs these packages; install them with:"
        echo "  sudo apt-get install ${missing[*]}"
        exit 1
    fi
}

# The compiler, CMake and Ninja (the presets' generator): all that natjoin and
# natjoin-sql need.
need_tool_build() {
    need_packages g++ cmake ninja-build
}

# Those, make (for builds outside the presets) and GoogleTest, for the tests too.
need_build_tools() {
    need_tool_build
    need_packages make libgtest-dev
}

# preset_workflow PRESET: cmake --workflow --preset PRESET, configured afresh when its
# build folder was made by another generator than the one the preset names (as the
# presets used Unix Makefiles before Ninja), which CMake would refuse to reuse.
preset_workflow() {
    local cache="build/$1/CMakeCache.txt" fresh=()
    if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
        fresh=(--fresh)
    fi
    cmake --workflow --preset "$1" "${fresh[@]}"
}
