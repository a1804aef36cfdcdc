# shellcheck shell=bash
# Sourced by each script before it does anything: its usage is its opening
# comment, whose first line is the synopsis.

# the script's opening comment, without its "# "
usage() {
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
}

# refuse <reason>: the reason and the usage on standard error, exit 2
refuse() {
    echo "$(basename "$0"): $1" >&2
    usage >&2
    exit 2
}

# only_help [argument]...: for a script that takes no arguments: -h or
# --help prints the usage and exits 0, anything else is refused
only_help() {
    case "${1-}" in
        -h | --help) usage; exit 0 ;;
    esac
    [ $# -eq 0 ] || refuse "unknown argument $1"
}
