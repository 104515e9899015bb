# What the JACK tests share; sourced, not run. Each test gets a work folder, a JACK server of its own on
# jackd2's dummy driver (48 kHz, 64-frame periods) and, where it shows windows, an X server of its own.
# Every process started through here is stopped when the test ends, however it ends.

work="$(mktemp -d "${TMPDIR:-/tmp}/velk-jack.XXXXXX")"
started_pids=()

stop_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2> /dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        for _ in $(seq 30); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2> /dev/null || true
    done
    [ -n "${VELK_KEEP_WORK:-}" ] && echo "work folder kept: $work" || rm -rf "$work"
}
trap stop_started EXIT
trap 'exit 130' INT TERM

# Remembers a process started in the background, for the clean-up above.
started() { started_pids+=("$1"); }

fail() { echo "FAIL: $*"; exit 1; }

# Waits up to $2 seconds (default 20) for a command to succeed.
wait_until() {
    local condition="$1" seconds="${2:-20}"
    for _ in $(seq $((seconds * 10))); do
        eval "$condition" && return 0
        sleep 0.1
    done
    return 1
}

period_frames=64
sample_rate=48000

# A JACK server of this test's own, which every client started after this finds through the variable.
# Synchronous (-S), with a client timeout of a second: on a shared virtual machine the threads of the server
# and its clients are at times not run for longer than a 1.3 ms period. Asynchronously, a client that misses
# its cycle leaves the cycle's data stale (a recording went on one period late from there); synchronously,
# with the default timeout of two periods, the server gave up waiting and the plug-in missed whole periods.
# Waiting up to a second, every period is computed whole and in graph order, and a late one shows as one of
# the server's own xruns.
start_jack_server() {
    export JACK_DEFAULT_SERVER="velk-$$-$RANDOM"
    jackd_log="$work/jackd.log"
    jackd -n "$JACK_DEFAULT_SERVER" -S -t 1000 -d dummy -r "$sample_rate" -p "$period_frames" > "$jackd_log" 2>&1 &
    jackd_pid=$!
    started "$jackd_pid"
    wait_until 'jack_lsp 2> /dev/null | grep -q "^system:playback_2$"' 20 ||
        { cat "$jackd_log"; fail "the JACK server did not start"; }
    jackd_started_at=$SECONDS
}

# An X server of this test's own on a free display.
start_display() {
    local display_file="$work/display"
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9> "$display_file" 2> "$work/xvfb.log" &
    started $!
    wait_until "[ -s '$display_file' ]" 10 || fail "Xvfb did not start"
    export DISPLAY=":$(head -n 1 "$display_file")"
}

# The ports a client has, one a line.
ports_of() { jack_lsp 2> /dev/null | grep "^$1:" || true; }

# The probe: a player and a recorder around the ports given, driven through a pipe. Its output goes to
# $work/NAME.log, which probe_command waits on.
start_probe() {
    local name="$1" play="$2" record="$3"
    probe_dir="$work/$name"
    mkdir -p "$probe_dir"
    mkfifo "$probe_dir/commands"
    "$probe" session "$probe_dir" --name "$name" --play "$play" --record "$record" \
        < "$probe_dir/commands" > "$probe_dir/log" 2>&1 &
    probe_pid=$!
    started "$probe_pid"
    exec 7> "$probe_dir/commands"
    wait_until "grep -q '^ready$' '$probe_dir/log'" 10 || { cat "$probe_dir/log"; fail "the probe did not start"; }
}

probe_command() {
    echo "$*" >&7
    local label="$2"
    wait_until "grep -q '^$label ' '$probe_dir/log'" 10 || { cat "$probe_dir/log"; fail "the probe did not do: $*"; }
}

# Ends the probe's session (its recording and event list are then in $probe_dir) and prints its xrun count.
stop_probe() {
    echo quit >&7
    exec 7>&-
    wait "$probe_pid" || { cat "$probe_dir/log"; fail "the probe failed"; }
    grep '^recorded ' "$probe_dir/log"
    probe_xruns=$(sed -n 's/^xruns //p' "$probe_dir/log")
}

# Xruns the server reported from its log line $1 on: those of its own timer thread, which woke too late (the
# machine did not run it in time), and those it names a client for (a client that did not finish its cycle).
count_server_xruns() {
    local from_line="$1"
    timer_xruns=$(tail -n +"$from_line" "$jackd_log" | grep -c "JackTimedDriver::Process XRun" || true)
    client_xruns=$(tail -n +"$from_line" "$jackd_log" | grep -cE "JackEngine::XRun: client" || true)
    named_clients=$(tail -n +"$from_line" "$jackd_log" | sed -n 's/.*JackEngine::XRun: client[ =]*\([^ ]*\).*/\1/p' |
        sort | uniq -c | tr '\n' ' ')
    if tail -n +"$from_line" "$jackd_log" | grep -q "SuspendRefNum error"; then
        echo "note: the server stopped waiting for a client at least once; periods may have been skipped"
    fi
}

log_lines() { wc -l < "$jackd_log"; }
