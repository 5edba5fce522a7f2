#!/usr/bin/env bash
# Runs every by-hand journey of README.md as written (see readme-journeys.awk), headless, on loopback and
# bounded in time, and checks from the app's log that each reaches the camera's photos: the model's line
# "photos of … loaded: N photos, all listed". The commands run in a folder of their own whose build/ leads to
# the build folder's programs, with a sample camera made as scripts/run.sh makes it, and /tmp/ in a command
# standing for a temporary folder of this run.
#
# Before that it checks that every path the README names is there (readme-paths.awk).
#
# Every process a journey starts carries VKL_README_JOURNEY=<this run's folder>/<journey> in its environment, and
# is ended when the journey ends: its process group (the test camera's, the app's) and then whatever else carries
# the mark, such as the app's Wi-Fi watcher helper. Automatic launching is on by default, so the app starts that
# helper as the login item it is, detached in a session of its own and meant to outlive the app. A journey that
# leaves another process fails, and so does one whose processes cannot be ended.
#
#   run-readme-journeys.sh README BUILD_FOLDER [JOURNEY_SECONDS]
set -uo pipefail

readme="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
build="$(cd "$2" && pwd)"
seconds="${3:-90}"
here="$(cd "$(dirname "$0")" && pwd)"

# Every path the README names is there: files of the source tree in it, programs in the build folder (the
# README's build-rel/ and build-tsan/ build the same programs).
source_root="$(cd "$(dirname "$readme")" && pwd)"
missing=0
while read -r path; do
  case "$path" in
    # Made by a run, not by the build: the sample camera, the screenshots, the test command's network record.
    build/sample-camera | build/screenshots/ | build-tests/network-record.json) continue ;;
    build*/*) [ -e "$build/${path#*/}" ] || { echo "README.md names $path, which the build does not make"; missing=1; } ;;
    *) [ -e "$source_root/$path" ] || { echo "README.md names $path, which does not exist"; missing=1; } ;;
  esac
done < <(awk -f "$here/readme-paths.awk" "$readme" | sort -u)

work="$(mktemp -d "${TMPDIR:-/tmp}/vkl-readme.XXXXXX")"
servers=()
cleanup() {
  local status=$?
  for pid in "${servers[@]}"; do kill -- "-$pid" 2>/dev/null; done
  stopDisplay
  # An interrupted run ends what its journeys started too.
  endMarked "$work/" "left at the end" >/dev/null || status=1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The live processes whose journey mark starts with $1.
marked() { "$here/../../scripts/marked-processes.sh" "VKL_README_JOURNEY=$1"; }

# Whether none of `marked $1` is left, looked at until the deadline $2 (seconds from now).
noneMarkedWithin() {
  local deadline=$(( $(date +%s) + $2 ))
  while [ -n "$(marked "$1")" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Ends every process marked with $1 that is still running, naming each with its program; $2 says when. Fails
# when one is still there after SIGTERM and then SIGKILL.
endMarked() {
  local pid program
  for pid in $(marked "$1"); do
    program=$(readlink "/proc/$pid/exe" 2>/dev/null)
    echo "  $2: process $pid, ${program##*/}: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill -TERM "$pid" 2>/dev/null
  done
  noneMarkedWithin "$1" 10 && return 0
  for pid in $(marked "$1"); do kill -KILL "$pid" 2>/dev/null; done
  noneMarkedWithin "$1" 5 && return 0
  echo "  still running after SIGKILL: $(marked "$1" | tr '\n' ' ')"
  return 1
}

mkdir -p "$work/build" "$work/tmp" "$work/home"
mkdir -m 700 "$work/runtime"
ln -s "$build/src" "$work/build/src"
ln -s "$build/tools" "$work/build/tools"
cd "$work" || exit 1
if ! build/tools/vkl-sample-camera --output build/sample-camera --shots 120 --days 6 --seed 7 >"$work/sample.log" 2>&1; then
  echo "could not make the sample camera:"; cat "$work/sample.log"; exit 1
fi

# Nothing reaches for the network or the user's own settings.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
export VORNAKEL_SSDP_ADDRESS=off VORNAKEL_DNSSD=off VORNAKEL_SIMULATED_CAMERAS="$work/build/sample-camera"
# Our debug lines are off unless asked for: these rules ask for the model's line and the window's line that
# says what it shows, and are read beside the rules a command sets itself, so that they hold under them too.
printf '[Rules]\nvornakel.model.debug=true\nvornakel.mainwindow.debug=true\n' >"$work/logging.ini"
export QT_LOGGING_CONF="$work/logging.ini" QT_MESSAGE_PATTERN="%{category}: %{message}"

# Starts a command in a process group of its own (so that it and what it starts can be stopped together), with
# the journey's mark; its process id is left in `started`.
start() {
  VKL_README_JOURNEY="$mark" setsid bash -c "$1" </dev/null >"$2" 2>&1 &
  started=$!
}

waitForPort() { # port deadline
  while [ "$(date +%s)" -lt "$2" ]; do
    ss -ltnH "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.2
  done
  return 1
}

# An X server of its own on a free display, for a journey that needs a key pressed; sets `display`.
xvfbPid=""
startDisplay() {
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || return 1
  local n
  for n in $(seq 140 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfbPid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { display=":$n"; return 0; }
      sleep 0.1
    done
    kill "$xvfbPid" 2>/dev/null; xvfbPid=""
  done
  return 1
}
stopDisplay() { [ -z "$xvfbPid" ] || { kill "$xvfbPid" 2>/dev/null; wait "$xvfbPid" 2>/dev/null; xvfbPid=""; }; }

# Presses the discovery screen's first button from the keyboard once the window shows that screen: the window
# opens empty and takes its content after it has resized, which a busy machine can put off for seconds.
pressScanButton() { # display deadline log
  local window="" shown=""
  while [ "$(date +%s)" -lt "$2" ] && { [ -z "$window" ] || [ -z "$shown" ]; }; do
    window=$(DISPLAY="$1" xdotool search --onlyvisible --name '^Vornakel Transfer$' 2>/dev/null | head -n 1)
    shown=$(grep -m 1 '^vornakel\.mainwindow: The window shows CameraDiscovery\.$' "$3")
    [ -n "$window" ] && [ -n "$shown" ] || sleep 0.2
  done
  [ -n "$window" ] || return 0
  DISPLAY="$1" xdotool windowfocus --sync "$window" key Tab key space 2>/dev/null
}

failed=0
passed=0
number=0
while IFS=$'\037' read -r setup camera app; do
  number=$((number + 1))
  setup="${setup//\/tmp\//$work/tmp/}"
  camera="${camera//\/tmp\//$work/tmp/}"
  app="${app//\/tmp\//$work/tmp/}"
  log="$work/journey-$number.log"
  mark="$work/$number/"
  echo "journey $number: ${camera:+$camera, then }$app"
  if [[ "$app" == *'vornakel.*=false'* ]]; then
    echo "  not checked: it turns off the log this check reads"
    continue
  fi
  deadline=$(( $(date +%s) + seconds ))
  # The QR pane opens on a click: such a journey runs on an X server of its own, where the keyboard presses
  # "Scan the Camera's QR Code…" (Tab, then Space) once the window shows.
  needs_click=0
  [[ "$app" != *VORNAKEL_WEBCAM_IMAGES=* ]] || needs_click=1
  if [ -n "$setup" ] && ! VKL_README_JOURNEY="$mark" bash -c "$setup" >"$log.setup" 2>&1; then
    echo "  FAILED: the setup failed:"; sed 's/^/    /' "$log.setup"; failed=$((failed + 1)); continue
  fi
  server=""
  if [ -n "$camera" ]; then
    start "$camera" "$log.camera"
    server=$started
    servers+=("$server")
    port=$(sed -n 's/.*--port \([0-9]*\).*/\1/p' <<<"$camera")
    if [ -n "$port" ] && ! waitForPort "$port" "$deadline"; then
      echo "  FAILED: the test camera did not listen on port $port:"; tail -n 20 "$log.camera" | sed 's/^/    /'
      kill -- "-$server" 2>/dev/null; failed=$((failed + 1)); continue
    fi
  fi
  display=""
  if [ "$needs_click" -eq 1 ]; then
    if ! startDisplay; then
      echo "  FAILED: no X server for the click (Xvfb and xdotool are installed by scripts/install-dependencies.sh)"
      [ -z "$server" ] || kill -- "-$server" 2>/dev/null
      failed=$((failed + 1)); continue
    fi
    app="QT_QPA_PLATFORM=xcb DISPLAY=$display $app"
  fi
  start "$app" "$log"
  appPid=$started
  [ -z "$display" ] || pressScanButton "$display" "$deadline" "$log"
  result=""
  while [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$appPid" 2>/dev/null; do
    result=$(sed -n 's/^vornakel\.model: photos of .* loaded: \([0-9]*\) photos, all listed$/\1/p' "$log" | head -n 1)
    [ -n "$result" ] && break
    sleep 0.2
  done
  # What the journey's processes were doing when it gave up, for a failure to say where the app stood.
  standing=""
  [ -n "$result" ] || standing=$(ps -o pid=,stat=,wchan:24=,args= -g "$appPid" 2>/dev/null)
  kill -- "-$appPid" 2>/dev/null
  wait "$appPid" 2>/dev/null
  if [ -n "$server" ]; then
    kill -- "-$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  [ -z "$display" ] || stopDisplay
  # What outlived the process groups: the Wi-Fi watcher helper the app starts, and nothing else.
  strays=0
  for pid in $(marked "$mark"); do
    program=$(readlink "/proc/$pid/exe" 2>/dev/null)
    [ "${program##*/}" = vornakel-transfer-helper ] || strays=1
  done
  endMarked "$mark" "ended after the journey" || strays=1
  if [ -n "$result" ] && [ "$result" -gt 0 ] && [ "$strays" -ne 0 ]; then
    echo "  FAILED: $result photos loaded, but the journey left processes other than the app's Wi-Fi watcher, or"
    echo "  could not end them (above)"
    failed=$((failed + 1))
  elif [ -n "$result" ] && [ "$result" -gt 0 ]; then
    echo "  passed: $result photos loaded"
    passed=$((passed + 1))
  else
    echo "  FAILED: no camera's photos within $seconds s; the app's log ends:"
    tail -n 30 "$log" | sed 's/^/    /'
    if [ -n "$standing" ]; then
      echo "  its processes then (pid, state, where each waited, command):"
      sed 's/^/    /' <<<"$standing"
    else
      echo "  its processes had ended by then"
    fi
    [ -z "$server" ] || { echo "  the test camera's log ends:"; tail -n 15 "$log.camera" | sed 's/^/    /'; }
    failed=$((failed + 1))
  fi
done < <(awk -f "$here/readme-journeys.awk" "$readme")

echo "$passed journeys reached the camera's photos, $failed failed"
if ! noneMarkedWithin "$work/" 0; then
  echo "processes of the journeys are still running:"
  endMarked "$work/" "left at the end"
  failed=$((failed + 1))
fi
[ "$missing" -eq 0 ] || { echo "README.md names paths that are not there (above)"; exit 1; }
[ "$number" -gt 0 ] || { echo "README.md gives no journey"; exit 1; }
[ "$failed" -eq 0 ]
