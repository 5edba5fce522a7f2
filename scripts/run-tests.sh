#!/usr/bin/env bash
# The test runs of scripts/test.sh, once everything is built: the platform, camera and model tests under
# ThreadSanitizer, every test (AddressSanitizer + UndefinedBehaviorSanitizer; the README's journeys among them),
# then the libraries whose rules follow a clock again under a monotonic clock that reads about a minute, as on a
# machine that has just started. scripts/test.sh runs this inside scripts/loopback-only.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${VKL_TEST_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
# Every process the tests start inherits this run's mark, also one that leaves its process group or session (a
# helper started detached): whatever still runs with it at the end was left by a test. It is listed and ended,
# and fails the run; left running, it would also keep the loopback-only network namespace alive.
export VKL_TEST_RUN="$$-$(date +%s%N)"
# The build folders; scripts/test.sh makes these two.
tests_build="${VKL_TESTS_BUILD:-build-tests}"
tsan_build="${VKL_TSAN_BUILD:-build-tsan}"

# GLib is not built with ThreadSanitizer, so the memory its allocator hands between threads looks unsynchronised
# to it (free against posix_memalign inside libglib, reached from Qt's GLib event dispatcher). With QT_NO_GLIB=1
# Qt runs its own event dispatcher, which ThreadSanitizer sees through, and GLib stays out of these tests; the
# suppression file keeps what GLib still calls on its own out of the reports.
if [ -n "${VKL_TSAN_TESTS:-}" ]; then
  tsan_labels=$(IFS='|'; echo "^(${VKL_TSAN_TESTS// /|})\$")
  QT_NO_GLIB=1 ctest --test-dir "$tsan_build" -L "$tsan_labels" --output-on-failure -j "$jobs" --timeout 300
fi

status=0
ctest --test-dir "$tests_build" --output-on-failure -j "$jobs" --timeout 300 || status=$?

# A steady clock starts near zero when the machine does; rules that take "long ago" for the clock's origin
# fail only there. The time namespace moves this run's monotonic clock back to about 60 s after the start.
just_started=(test_platform_core test_discovery test_copying test_model)
labels=$(IFS='|'; echo "^(${just_started[*]})\$")
uptime=$(cut -d. -f1 /proc/uptime)
if [ "$uptime" -le 90 ]; then
  echo "just started: the machine started ${uptime} s ago; the run above already had a young clock"
else
  if [ "$(id -u)" -eq 0 ]; then clock=(unshare --time); else clock=(unshare --user --map-root-user --time); fi
  clock+=(--monotonic "$((60 - uptime))")
  if "${clock[@]}" true 2>/dev/null; then
    echo "just started: ${just_started[*]} again with the monotonic clock at about 60 s"
    "${clock[@]}" ctest --test-dir "$tests_build" -L "$labels" --output-on-failure -j "$jobs" --timeout 300 || status=$?
  else
    echo "just started: this kernel allows no time namespace here (${clock[*]} failed); not run"
  fi
fi

# The mark is taken off first, so that the commands below do not carry it.
mark="VKL_TEST_RUN=$VKL_TEST_RUN"
export -n VKL_TEST_RUN
left=$(scripts/marked-processes.sh "$mark")
if [ -n "$left" ]; then
  echo "left running by the tests (now ended):"
  for pid in $left; do
    echo "  process $pid (parent $(ps -o ppid= -p "$pid" | tr -d ' ')): $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill -TERM "$pid" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    [ -n "$(scripts/marked-processes.sh "$mark")" ] || break
    sleep 0.2
  done
  for pid in $(scripts/marked-processes.sh "$mark"); do kill -KILL "$pid" 2>/dev/null || true; done
  status=1
else
  echo "no process of the tests is left running"
fi
exit "$status"
