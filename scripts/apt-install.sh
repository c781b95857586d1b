# Sourced by the install scripts: what they share of installing Debian
# packages.  Defines `have_all PACKAGE...` (true when every one is installed)
# and `sudo`, the prefix that runs a command as root ("sudo" unless already
# root).

have_all() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
    done
}

if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
else
    sudo=
fi
