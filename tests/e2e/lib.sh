# Helpers shared by the end-to-end scripts; source it.

fail() {
    echo "FAIL: $*" >&2
    [[ -f "${work:-}/stderr" ]] && tail -20 "$work/stderr" >&2
    exit 1
}

# Polls a command until it succeeds: wait_for SECONDS command...
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

# A private work directory and HOME with an empty settings folder for one test. At exit the
# program whose pid is in $pid is killed and the directory removed. Usage: e2e_home NAME
e2e_home() {
    work=$(mktemp -d "/tmp/kelvra-e2e-$1-XXXXXX")
    pid=""
    trap e2e_cleanup EXIT
    export HOME="$work/home"
    unset XDG_CONFIG_HOME
    mkdir -p "$HOME/.config/kelvra"
}

e2e_cleanup() {
    if [[ -n "${pid:-}" ]]; then
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    # A shell may still be saving its history as it goes.
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
