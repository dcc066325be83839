# Sourced by the end-to-end scripts that run one simulator: the programs
# under test from the arguments (SORVEL SORVEL_DEVSIM), a scratch folder
# $work, and a cleanup on exit that stops the simulator started as $sim_pid.
sorvel=$(realpath "$1")
devsim=$(realpath "$2")
work=$(mktemp -d)
sim_pid=""

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
