#!/usr/bin/env bash
# Screenshots of the desktop window under a private Xvfb: the main window
# while a short search runs, each menu of the menu bar opened (Test, Options
# with its Install sub-menu, Help, Game), the right-button popup with its
# sub-menus, then every dialog (and one refusal message), and the Morpion
# window (hovered, dragged, a line played, its popup, a random game). The
# program runs in a temporary working directory with its own HOME and XDG
# folders, so none of your settings, queues or autostart entries are
# touched. Installs nothing: it names the packages it lacks.
#
#   tools/screenshots.sh [BUILD_DIR] [OUT_DIR]     (defaults: build, BUILD_DIR/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/screenshots}
program=$build/isopow
if [ ! -x "$program" ]; then
  echo "screenshots: $program not found; build it first (tools/build.sh)" >&2
  exit 2
fi
program=$(realpath "$program")

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
  echo "screenshots: missing commands; install the packages: ${missing[*]}" >&2
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 2
fi

mkdir -p "$out"
out=$(realpath "$out")
tmp=$(mktemp -d)
xpid=""
apid=""
cleanup() {
  [ -n "$apid" ] && kill "$apid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  [ -n "$xpid" ] && wait "$xpid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -br 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for _ in $(seq 50); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "screenshots: Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"

work=$tmp/work
mkdir -p "$work" "$tmp/home" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# Skip the first-start actions (autostart entry, proxy import, processor
# measurement); an empty queue, so that the window opens normally.
# Network connection (so that Enter IsopowNet is enabled) but no work asked
# for (WorkPower -1), and a server on loopback at a port where nothing
# listens: the client never reaches a real host.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'AutoInstall=1\r\nCpuType=2\r\nCpuSpeed=100\r\nUserName=Screenshots\r\nDIALUP=2\r\nWorkPower=-1\r\nServerName=127.0.0.1\r\nServerPort=%s\r\n' \
  "$closed_port" >"$work/ISOPOW.INI"

shot() {
  sleep 0.6
  import -window root "$out/$1.png"
  echo "  $out/$1.png"
}

(cd "$work" && exec "$program" -w "$work") >"$tmp/isopow.log" 2>&1 &
apid=$!
if ! wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^Isopow' | head -n1) || [ -z "$wid" ]; then
  echo "screenshots: the window did not appear" >&2
  cat "$tmp/isopow.log" >&2
  exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$wid")"  # X, Y, WIDTH, HEIGHT

echo "screenshots of $program on $DISPLAY:"
shot 01-idle
"$program" -w "$work" --add 'SUM=4,100,2000,2,2' >"$tmp/add.log" 2>&1 || {
  echo "screenshots: --add failed:" >&2
  cat "$tmp/add.log" >&2
  exit 1
}
sleep 3
shot 02-computing

# The menu bar: a click on the first title (no window manager, so the menu
# bar starts at the window's top-left corner), then the arrow keys move from
# menu to menu. A left click in the output area closes the menus (Esc would
# stop the computation once no menu is open).
menubar_x=$((X + 16)) menubar_y=$((Y + 10))
open_test() { xdotool mousemove "$menubar_x" "$menubar_y" click 1; }
close_menus() { xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 40)) click 1; sleep 0.3; }
open_test
shot 03-menu-test
xdotool key Right
shot 04-menu-options
xdotool key Down Down Right  # from Preferences down to Install, and open it
shot 05-menu-options-install
close_menus
open_test
xdotool key Right Right
shot 06-menu-help
xdotool key Right
shot 07-menu-game
close_menus

# The right-button popup, then its sub-menus.
xdotool mousemove $((X + WIDTH / 3)) $((Y + HEIGHT / 3)) click 3
shot 08-popup
xdotool key Down Right
shot 09-popup-test
xdotool key Left Down Right
shot 10-popup-options
close_menus
shot 11-computing-later

# The dialogs, each opened by its key or its menu item and closed with Esc.
# Esc in the main window first stops the search, so that Compute Sum is not
# greyed. A click in the output area gives the main window the keyboard.
focus_main() { xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 40)) click 1; sleep 0.3; }
focus_main
xdotool key Escape
sleep 2
dialog() {  # NAME KEY...: open with the keys, shoot, close
  local name=$1
  shift
  focus_main
  xdotool key "$@"
  shot "$name"
  xdotool key Escape
  sleep 0.3
}
dialog 12-dialog-general ctrl+n
# OK on the untouched fields: power 0 is refused, the dialog stays open.
focus_main
xdotool key ctrl+n
sleep 0.5
xdotool key Return
shot 13-dialog-general-refused
xdotool key Return
sleep 0.3
shot 14-dialog-general-after-refusal
xdotool key Escape
sleep 0.3
dialog 15-dialog-fast ctrl+f
dialog 16-dialog-maclean ctrl+a
dialog 17-dialog-prime ctrl+p
dialog 18-dialog-avl ctrl+c
dialog 19-dialog-compute-sum ctrl+m
dialog 20-dialog-scher ctrl+h
dialog 21-dialog-resta ctrl+r
dialog 22-dialog-isopownet ctrl+e
dialog 23-dialog-user-information ctrl+u
dialog 24-dialog-about F1
# Preferences and Priority have no keys: the Options menu.
open_test
xdotool key Right Return
shot 25-dialog-preferences
xdotool key Escape
sleep 0.3
open_test
xdotool key Right Down Return
shot 26-dialog-priority
xdotool key Escape
sleep 0.3
shot 27-after-dialogs

# The Morpion window, opened from the Game menu (its only item), the mouse
# over a point of the cross (the red star), a drag snapped to a line, the
# line played, the right-button popup, and the board after Play Random Game
# (the popup's last item).
open_test
xdotool key Right Right Right Return
if ! mwid=$(timeout 15 xdotool search --sync --onlyvisible --name '^Morpion' | head -n1) || [ -z "$mwid" ]; then
  echo "screenshots: the Morpion window did not appear" >&2
  cat "$tmp/isopow.log" >&2
  exit 1
fi
sleep 0.5
geometry=$(xdotool getwindowgeometry --shell "$mwid")
mx=$(sed -n 's/^X=//p' <<<"$geometry") my=$(sed -n 's/^Y=//p' <<<"$geometry")
cw=$(($(sed -n 's/^WIDTH=//p' <<<"$geometry") / 26)) ch=$(($(sed -n 's/^HEIGHT=//p' <<<"$geometry") / 26))
point() { xdotool mousemove $((mx + $1 * cw)) $((my + $2 * ch)); }  # board point x y
point 11 11
shot 28-morpion
# Only moves drive the game: a little move with the button held presses the
# point, the next ones drag.
xdotool mousedown 1
xdotool mousemove_relative 2 1
point 10 11
point 9 11
shot 29-morpion-drag
xdotool mouseup 1
point 10 11  # the move with the button released plays the line
point 3 3
shot 30-morpion-line
point 20 20
xdotool click 3
shot 31-morpion-popup
xdotool key Down Down Down Down Down Down Return
point 3 3
shot 32-morpion-random-game

kill -TERM "$apid"
for _ in $(seq 300); do
  kill -0 "$apid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$apid" 2>/dev/null; then
  echo "screenshots: isopow did not end within 30 s of SIGTERM" >&2
  kill -KILL "$apid"
  exit 1
fi
status=0
wait "$apid" || status=$?
apid=""
if [ "$status" -ne 0 ]; then
  echo "screenshots: isopow exited with status $status after SIGTERM:" >&2
  cat "$tmp/isopow.log" >&2
  exit 1
fi
echo "isopow exited with status 0 after SIGTERM"
