#!/usr/bin/env bash
# The fleet playbook run by ansible-playbook against this machine (local connection) with the
# built command line and vela-instrument processes on private buses, the install step off:
#   1. under --check nothing runs and the play succeeds; then every instrument succeeds or is
#      already up to date: the play succeeds, the report says so;
#   2. three hosts: on one an instrument is killed mid-transfer, one succeeds, one has no
#      instrument: the play fails for the first and the third only, and the report holds all three
#      and names the failed instrument.
# Installs nothing; Ansible and the command line write only into a temporary directory.
# Usage: fleet-playbook.sh CLI INSTRUMENT PLAYBOOK
set -euo pipefail
cli=$1
instrument=$2
playbook=$3

if ! command -v ansible-playbook >/dev/null; then
    echo "SKIP: ansible-playbook is not installed (scripts/deps.sh installs Debian's ansible-core)"
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# No configuration file of the machine or the user, nothing written outside $work.
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg
export ANSIBLE_HOME=$work/ansible
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp
export ANSIBLE_REMOTE_TEMP=$work/ansible/remote-tmp
export ANSIBLE_RETRY_FILES_ENABLED=false
export ANSIBLE_NOCOWS=true
export ANSIBLE_NOCOLOR=true
export ANSIBLE_PYTHON_INTERPRETER=auto_silent
unset ANSIBLE_LOG_PATH
export XDG_STATE_HOME=$work/state

# start_instrument BUS NAME [OPTION...]: a virtual instrument on the bus directory BUS.
start_instrument() {
    local bus=$1 name=$2
    shift 2
    "$instrument" --bus "$bus" --name "$name" --profile instant "$@" 2>>"$work/instruments.log" &
    pids+=($!)
}

# wait_for_instruments BUS COUNT: until COUNT devices on BUS answer (10 s at most).
wait_for_instruments() {
    local bus=$1 count=$2
    for _ in $(seq 100); do
        if [ "$("$instrument" --bus "$bus" --list 2>/dev/null | grep -c ' answers ')" -eq "$count" ]
        then
            return 0
        fi
        sleep 0.1
    done
    echo "the instruments on $bus did not attach" >&2
    cat "$work/instruments.log" >&2
    exit 1
}

# run_play NAME ANSIBLE-ARGUMENT...: the playbook's exit status in $play_status, its output in
# $work/NAME.out (shown when a check fails).
run_play() {
    local name=$1
    shift
    play_status=0
    ansible-playbook "$@" "$playbook" >"$work/$name.out" 2>&1 || play_status=$?
}

fail() {
    echo "FAILED: $1" >&2
    cat "$2" >&2
    exit 1
}

# check_report REPORT HOST STATUS EXIT-STATUS MESSAGE [SERIAL=OUTCOME[=TEXT]...]: the host's
# entry in the report, each instrument's outcome by its serial (and its text when given), and no
# other instrument.
check_report() {
    python3 - "$@" <<'EOF'
import json, sys
report_path, host, status, exit_status, message, *expected = sys.argv[1:]
report = json.load(open(report_path))
entries = [h for h in report["hosts"] if h["host"] == host]
assert len(entries) == 1, f"{host}: {len(entries)} entries in the report"
entry = entries[0]
assert entry["status"] == status, f"{host}: status {entry['status']!r}, expected {status!r}"
assert entry["exitStatus"] == int(exit_status), f"{host}: exit status {entry['exitStatus']!r}"
assert entry["message"] == message, f"{host}: message {entry['message']!r}"
outcomes = {i["instrument"]["serial"]: i for i in entry["instruments"]}
assert len(outcomes) == len(expected), f"{host}: instruments {sorted(outcomes)}"
for one in expected:
    serial, outcome, *text = one.split("=", 2)
    got = outcomes[serial]
    assert got["outcome"] == outcome, f"{host} {serial}: {got['outcome']!r}, expected {outcome!r}"
    assert not text or got["text"] == text[0], f"{host} {serial}: text {got['text']!r}"
    assert got["instrument"]["path"].endswith("#" + serial[len("VS2-"):]), got["instrument"]["path"]
EOF
}

common=(-e vela_install=false -e "vela_cli=$cli")

# 1. Two instruments on the older OS and one already current, on localhost.
start_instrument "$work/one" a
start_instrument "$work/one" b
start_instrument "$work/one" c --os current
wait_for_instruments "$work/one" 3
run_play check -i localhost, -c local "${common[@]}" -e "vela_bus=$work/one" \
    -e "vela_report=$work/check.json" --check
[ "$play_status" -eq 0 ] || fail "the play under --check exited $play_status" "$work/check.out"
grep -q '"localhost: not run (check mode)"' "$work/check.out" ||
    fail "the shown report under --check" "$work/check.out"
# Below, a and b are updated: the check left them alone.
run_play all-succeed -i localhost, -c local "${common[@]}" -e "vela_bus=$work/one" \
    -e "vela_report=$work/all-succeed.json"
out=$work/all-succeed.out
[ "$play_status" -eq 0 ] || fail "the play exited $play_status, expected 0" "$out"
grep -Eq '^localhost +: .* failed=0 ' "$out" || fail "localhost failed" "$out"
check_report "$work/all-succeed.json" localhost succeeded 0 "" \
    "VS2-a=succeeded=now on v1.20 build 226" "VS2-b=succeeded=now on v1.20 build 226" \
    "VS2-c=up to date=already on v1.20 build 226" || fail "report" "$work/all-succeed.json"
grep -q '"localhost: succeeded (exit status 0)"' "$out" || fail "the shown report" "$out"
# The command line ran with the test's environment: its history is in the temporary directory.
[ "$(grep -c '"outcome":"succeeded"' "$work/state/vela-os-update/history.jsonl")" -eq 2 ] ||
    fail "the history has not the two updates" "$work/state/vela-os-update/history.jsonl"

# 2. Three hosts, each on its own bus: one instrument of "bench" is killed at its second block
# of the image; "lab" succeeds; "empty" has no instrument.
start_instrument "$work/bench" ok
start_instrument "$work/bench" lost --kill it.ReqXfrData:2
start_instrument "$work/lab" lab
mkdir -m 0700 "$work/empty"
wait_for_instruments "$work/bench" 2
wait_for_instruments "$work/lab" 1
cat >"$work/inventory" <<EOF
bench vela_bus=$work/bench
lab vela_bus=$work/lab
empty vela_bus=$work/empty

[all:vars]
ansible_connection=local
EOF
run_play one-fails -i "$work/inventory" "${common[@]}" -e "vela_report=$work/one-fails.json"
out=$work/one-fails.out
[ "$play_status" -eq 2 ] || fail "the play exited $play_status, expected 2 (a host failed)" "$out"
grep -Eq '^bench +: .* failed=1 ' "$out" || fail "bench did not fail" "$out"
grep -Eq '^lab +: .* failed=0 ' "$out" || fail "lab failed" "$out"
grep -Eq '^empty +: .* failed=1 ' "$out" || fail "empty did not fail" "$out"
grep -q 'fatal: \[bench\]: FAILED! .*"failed (exit status 1): VS2-lost ([^)]*#lost) failed: ERROR: Lost contact with instrument"' \
    "$out" || fail "the failure does not name the lost instrument" "$out"
grep -q 'fatal: \[empty\]: FAILED! .*"no instrument (exit status 2): no Vela Sonet 2 found"' "$out" ||
    fail "the failure does not say there is no instrument" "$out"
check_report "$work/one-fails.json" bench failed 1 "" \
    "VS2-ok=succeeded=now on v1.20 build 226" \
    "VS2-lost=failed=ERROR: Lost contact with instrument" || fail "report" "$work/one-fails.json"
check_report "$work/one-fails.json" lab succeeded 0 "" "VS2-lab=succeeded" ||
    fail "report" "$work/one-fails.json"
check_report "$work/one-fails.json" empty "no instrument" 2 "no Vela Sonet 2 found" ||
    fail "report" "$work/one-fails.json"
grep -q '"  VS2-lost  failed: ERROR: Lost contact with instrument ' "$out" ||
    fail "the shown report does not name the lost instrument" "$out"
echo "fleet playbook: both plays as expected"
