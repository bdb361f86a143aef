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

# The compiler, CMake and GoogleTest, which every build of natjoin uses.
need_build_tools() {
    need_packages g++ cmake make libgtest-dev
}
