# shellcheck shell=bash
# Sourced by scripts/test and scripts/run: running their steps so that a run
# stops cleanly.
#
# Each long step runs through `phase`, in a session of its own, while this
# shell waits for it; `background` starts a process in a session of its own
# that runs beside the steps. Ctrl-C or TERM therefore reaches this shell,
# whose handler exits 130 without going on to later steps; the EXIT trap
# then sends TERM to the running step and every background session at once,
# before it waits for anything, runs the clean-up steps that the script
# added (`at_exit`), waits for the sessions to end (KILL after
# PHASE_STOP_SECONDS) and stops the broker if this run started it, also when
# the signal came during its start. A second Ctrl-C or TERM during the
# clean-up kills what is left of the sessions at once; the broker's stop is
# a session of its own, so the terminal's Ctrl-C does not cut it short.
# Whether the broker is this run's own is asked of scripts/broker (`owned`),
# with the token this run handed to `scripts/broker start`.

RUN_NAME=$(basename "$0")
# the run's own output, kept for the clean-up: a signal may arrive while a
# step's output goes to a log file (closed for the steps themselves)
exec 8>&1 9>&2
PHASE_PID=""
# the sessions started by `background`, stopped at the end
STARTED=()
BROKER_TRIED=0
# clean-up steps added by the script, run in order once every session has
# its TERM, before they are waited for and the broker stopped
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

# background <command> [arguments]: runs the command in a session of its
# own beside the steps, until the end of the run
background() {
    setsid "$@" 8>&- 9>&- &
    STARTED+=("$!")
}

# true while the process runs; a child that ended stays a zombie until waited for
alive() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# signal_sessions <signal> <pid>...: to each session and to its first
# process while it runs, which may not have made its session yet (a signal
# between the start and setsid)
signal_sessions() {
    local signal=$1 pid
    shift
    for pid in "$@"; do
        kill "-$signal" -- "-$pid" 2>/dev/null || true
        if alive "$pid"; then
            kill "-$signal" "$pid" 2>/dev/null || true
        fi
    done
}

# the running step and the background sessions; a signal between a start
# and the noting of its pid leaves it as the last one started ($!, given)
SESSIONS=()
note_sessions() {
    local last=${1:-} pid
    SESSIONS=("${STARTED[@]}")
    [ -z "$PHASE_PID" ] || SESSIONS+=("$PHASE_PID")
    for pid in "${SESSIONS[@]}"; do
        [ "$pid" != "$last" ] || last=""
    done
    [ -z "$last" ] || SESSIONS+=("$last")
}

# waits for the sessions to end, all with the same time, then kills what is left of them
end_sessions() {
    local pid deadline=$((SECONDS + PHASE_STOP_SECONDS))
    for pid in "${SESSIONS[@]}"; do
        while alive "$pid" && [ $SECONDS -lt $deadline ] && [ "$HURRIED" = 0 ]; do
            sleep 0.2
        done
    done
    # what the first processes started lives on in their sessions
    signal_sessions KILL "${SESSIONS[@]}"
}

# a second Ctrl-C or TERM during the clean-up: nothing that was started is waited for any more
HURRIED=0
hurry() {
    HURRIED=1
    signal_sessions KILL "${SESSIONS[@]}"
}

# starts the broker, or finds the one that already answers
start_broker() {
    BROKER_TRIED=1
    phase scripts/broker start
}

# in a session of its own, as a step: a Ctrl-C on the terminal does not end the stop half-way
stop_own_broker() {
    local pid
    if [ "$BROKER_TRIED" = 1 ] && scripts/broker owned 2>&9; then
        setsid scripts/broker stop >&8 2>&9 &
        pid=$!
        # the stop ends by itself: TERM, and KILL after its own time
        while alive "$pid"; do
            sleep 0.2
        done
        wait "$pid" 2>/dev/null || true
    fi
}

on_signal() {
    # from the first Ctrl-C on, a second one hurries the clean-up, also before it began
    trap hurry INT TERM
    echo "$RUN_NAME: interrupted, cleaning up" >&9
    exit 130
}

on_exit() {
    local status=$? last=${!:-}
    # clean-up runs to its end: a second Ctrl-C hurries it, but does not cut it short
    trap hurry INT TERM
    # without the shell's notes of the sessions it ended ("Killed"); the clean-up speaks on the run's own
    exec 2>/dev/null
    note_sessions "$last"
    # TERM before anything waits: each process has the whole time to end
    signal_sessions TERM "${SESSIONS[@]}"
    local step
    for step in "${CLEANUP_STEPS[@]}"; do
        $step 2>&9 || true
    done
    end_sessions
    stop_own_broker
    exit "$status"
}

trap on_exit EXIT
trap on_signal INT TERM
