# Sourced by the project's scripts: install_packages NAME PACKAGE... installs
# the Debian packages named (none: nothing to do) when run as root where
# apt-get exists; otherwise it names them and exits with 2. NAME prefixes
# the messages.
install_packages() {
    local who=$1; shift
    [ $# -gt 0 ] || return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "$who: installing $*" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    else
        echo "$who: please install these Debian packages: $*" >&2
        exit 2
    fi
}
