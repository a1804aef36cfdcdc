# shellcheck shell=bash
# Sourced by scripts/test and scripts/run: running their steps so that a run
# stops cleanly.
#
# Each long step runs through `phase`, in a session of its own, while this
# shell waits for it. Ctrl-C or TERM therefore reaches this shell, whose
# handler ends the running step (its whole process group) and exits 130
# without going on to later steps; the EXIT trap then runs the clean-up
# steps that the script added (`at_exit`), ends the running step and stops
# the broker if this run started it, also when the signal came during its
# start. Whether
# the broker is this run's own is asked of scripts/broker (`owned`), with
# the token this run handed to `scripts/broker start`.

RUN_NAME=$(basename "$0")
# the run's own output, kept for the clean-up: a signal may arrive while a
# step's output goes to a log file (closed for the steps themselves)
exec 8>&1 9>&2
PHASE_PID=""
BROKER_TRIED=0
# clean-up steps added by the script, run in order before the running step
# is ended and the broker stopped
CLEANUP_STEPS=()
# a token no other run has: the broker's start records it as the owner
ZORVANE_BROKER_OWNER="$RUN_NAME-$$-$(date +%s%N)"
export ZORVANE_BROKER_OWNER
# seconds a step has to end after TERM before it is killed
PHASE_STOP_SECONDS=10

# at_exit <command>: one more clean-up step for the EXIT trap
at_exit() {
    CLEANUP_STEPS+=("$1")
}

# phase <command> [arguments]: runs the command in a session of its own and
# returns its exit status
phase() {
    setsid "$@" 8>&- 9>&- &
    PHASE_PID=$!
    local status=0
    wait "$PHASE_PID" || status=$?
    PHASE_PID=""
    return "$status"
}

# ends the running step and everything it started
stop_phase() {
    local pid=$PHASE_PID killer
    [ -n "$pid" ] || return 0
    PHASE_PID=""
    kill -TERM -- "-$pid" 2>/dev/null || true
    ( sleep "$PHASE_STOP_SECONDS"; kill -KILL -- "-$pid" 2>/dev/null ) &
    killer=$!
    wait "$pid" 2>/dev/null || true
    # KILL: during the clean-up TERM is ignored, and so by the killer too
    kill -KILL "$killer" 2>/dev/null || true
    wait "$killer" 2>/dev/null || true
}

# starts the broker, or finds the one that already answers
start_broker() {
    BROKER_TRIED=1
    phase scripts/broker start
}

stop_own_broker() {
    if [ "$BROKER_TRIED" = 1 ] && scripts/broker owned; then
        scripts/broker stop || true
    fi
}

on_signal() {
    trap '' INT TERM
    echo "$RUN_NAME: interrupted, cleaning up" >&9
    exit 130
}

on_exit() {
    local status=$?
    # clean-up runs to its end: a second Ctrl-C does not cut it short
    trap '' INT TERM
    local step
    for step in "${CLEANUP_STEPS[@]}"; do
        $step || true
    done
    stop_phase
    stop_own_broker >&8 2>&9
    exit "$status"
}

trap on_exit EXIT
trap on_signal INT TERM
