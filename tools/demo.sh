#!/usr/bin/env bash
# Installs what is missing, builds, and runs isopow in the console on a demo
# working directory of its own (build/demo), so that none of your own
# settings, queues or autostart entries are touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
demo=build/demo
mkdir -p "$demo/config"
if [ ! -f "$demo/ISOPOW.INI" ]; then
  # Skip the first-start actions (autostart entry, proxy import) in the demo.
  printf 'AutoInstall=1\r\nUserName=demo\r\n' > "$demo/ISOPOW.INI"
fi
# A short search that finds 158^4 + 59^4 = 134^4 + 133^4 within seconds.
[ -s "$demo/WORKSUM.INI" ] || printf 'SUM=4,2,200,2,2\r\n' > "$demo/WORKSUM.INI"
XDG_CONFIG_HOME="$PWD/$demo/config" ./build/isopow --console -w "$demo"
