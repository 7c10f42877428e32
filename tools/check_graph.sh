#!/usr/bin/env bash
# Checks that the program's folders depend on each other only downwards:
#   platform <- core <- check <- search, resta, scher, net, morpion <- ui <- app
# Every #include "folder/..." of a source in a program folder, and every
# isopow_<folder> library that a folder's CMakeLists.txt links, must name the
# folder itself or one that it may use. Qt headers belong to ui/ alone.
# Usage: tools/check_graph.sh [tree]  (default: the tree this script is in).
# Prints each offending file and include and exits 1 when there is one.
set -uo pipefail

root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2

# The folders each folder may use, besides itself.
declare -A allowed=(
    [platform]=""
    [core]="platform"
    [check]="core platform"
    [search]="check core platform"
    [resta]="search check core platform"
    [scher]="search check core platform"
    # The server's records know the Resta types.
    [net]="resta search check core platform"
    [morpion]="core platform"
    [ui]="net morpion scher resta search check core platform"
    [app]="ui net morpion scher resta search check core platform"
)

failures=0

fail() {
    echo "$1"
    failures=$((failures + 1))
}

may_use() {  # folder used
    [[ "$1" == "$2" ]] && return 0
    local f
    for f in ${allowed[$1]}; do
        [[ "$f" == "$2" ]] && return 0
    done
    return 1
}

for folder in "${!allowed[@]}"; do
    [[ -d "$folder" ]] || continue
    while IFS= read -r -d '' file; do
        line=0
        while IFS= read -r text; do
            line=$((line + 1))
            if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
                path="${BASH_REMATCH[1]}"
                # A bare name is a file of the same folder.
                [[ "$path" == */* ]] || continue
                used="${path%%/*}"
                may_use "$folder" "$used" ||
                    fail "$file:$line: includes \"$path\": $folder/ may not use $used/"
            elif [[ "$folder" != ui && "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[^\>]*)\> ]]; then
                fail "$file:$line: includes <${BASH_REMATCH[1]}>: only ui/ speaks to Qt"
            fi
        done < "$file"
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0)

    # The libraries of the folder's CMakeLists.txt.
    cmake="$folder/CMakeLists.txt"
    [[ -f "$cmake" ]] || continue
    links=$(tr '\n' ' ' < "$cmake" | grep -o 'target_link_libraries([^)]*)' || true)
    for lib in $(grep -o 'isopow_[a-z]*' <<< "$links" | sort -u); do
        used="${lib#isopow_}"
        [[ -n "${allowed[$used]+set}" ]] || continue  # an executable of the folder
        may_use "$folder" "$used" || fail "$cmake: links $lib: $folder/ may not use $used/"
    done
done

if ((failures > 0)); then
    echo "check_graph: $failures dependenc$( ((failures == 1)) && echo y || echo ies) against the folder graph"
    exit 1
fi
exit 0
