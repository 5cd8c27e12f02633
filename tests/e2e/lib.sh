# Helpers shared by the end-to-end scripts; source it.

fail() {
    echo "FAIL: $*" >&2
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
