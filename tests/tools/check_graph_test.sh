#!/usr/bin/env bash
# Runs tools/check_graph.sh on small trees: each case writes one file into a
# tree that keeps the graph and says whether the check must pass; a failing
# check must name the file and what it includes.
set -uo pipefail
script="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# case: name, file, content, expected exit code, text the output must hold
run_case() {
    local name="$1" file="$2" content="$3" code="$4" expect="$5"
    local tree="$tmp/$name"
    mkdir -p "$tree"/{platform,core,check,search,resta,ui,app}
    printf '#include "core/output.h"\n#include "platform/files.h"\n' > "$tree/check/verify.cpp"
    printf 'add_library(isopow_check STATIC verify.cpp)\ntarget_link_libraries(isopow_check PUBLIC\n  isopow_core)\n' \
        > "$tree/check/CMakeLists.txt"
    mkdir -p "$(dirname "$tree/$file")"
    printf '%b' "$content" > "$tree/$file"
    local out rc
    out=$(bash "$script" "$tree" 2>&1)
    rc=$?
    if [[ $rc -ne $code || "$out" != *"$expect"* ]]; then
        echo "FAILED $name: exit $rc (want $code), output:"
        echo "$out"
        failures=$((failures + 1))
    fi
}

run_case clean core/a.cpp '#include "core/b.h"\n#include "platform/c.h"\n#include <vector>\n' 0 ""
run_case downwards app/a.cpp '#include "ui/console/console.h"\n#include "resta/driver.h"\n' 0 ""
run_case upwards core/queuestatus.cpp '#include "core/b.h"\n#include "resta/restatypes.h"\n' 1 \
    'core/queuestatus.cpp:2: includes "resta/restatypes.h"'
run_case sideways check/v.h '  #  include "search/state.h"\n' 1 'check/v.h:1: includes "search/state.h"'
run_case sibling search/s.cpp '#include "resta/state.h"\n' 1 'search/s.cpp:1: includes "resta/state.h"'
run_case unknown core/t.cpp '#include "tests/support/tempdir.h"\n' 1 'core/t.cpp:1: includes "tests/support/tempdir.h"'
run_case qt core/w.cpp '#include <QWidget>\n' 1 'core/w.cpp:1: includes <QWidget>'
run_case qt_in_ui ui/w.cpp '#include <QWidget>\n' 0 ""
run_case link check/CMakeLists.txt 'add_library(isopow_check STATIC verify.cpp)\ntarget_link_libraries(isopow_check PUBLIC\n  isopow_resta isopow_core)\n' 1 \
    'check/CMakeLists.txt: links isopow_resta'
# ui/console/ is the front-end of a build without Qt.
run_case qt_in_console ui/console/c.cpp '#include <QString>\n' 1 'ui/console/c.cpp:1: includes <QString>'
run_case desktop_in_console ui/console/c.cpp '#include "ui/desktop/mainwindow.h"\n' 1 \
    'ui/console/c.cpp:1: includes "ui/desktop/mainwindow.h"'
run_case console_in_desktop ui/desktop/d.cpp '#include "ui/console/console.h"\n#include <QWidget>\n' 0 ""
run_case console_links_desktop ui/console/CMakeLists.txt \
    'add_library(isopow_console STATIC c.cpp)\ntarget_link_libraries(isopow_console PUBLIC isopow_desktop isopow_core)\n' 1 \
    'ui/console/CMakeLists.txt: links isopow_desktop'
run_case console_links_qt ui/console/CMakeLists.txt \
    'add_library(isopow_console STATIC c.cpp)\ntarget_link_libraries(isopow_console PUBLIC isopow_core Qt6::Widgets)\n' 1 \
    'ui/console/CMakeLists.txt: names Qt6'
run_case app_links_front_ends app/CMakeLists.txt \
    'add_library(isopow_app STATIC a.cpp)\ntarget_link_libraries(isopow_app PUBLIC isopow_console isopow_desktop)\n' 0 ""
run_case check_links_console check/CMakeLists.txt \
    'add_library(isopow_check STATIC verify.cpp)\ntarget_link_libraries(isopow_check PUBLIC isopow_console)\n' 1 \
    'check/CMakeLists.txt: links isopow_console: check/ may not use ui/'

exit $((failures > 0))
