#!/usr/bin/env bash
# Checks that the program's folders depend on each other only downwards:
#   platform <- core <- check <- search, resta, scher, net, morpion <- ui <- app
# Every #include "folder/..." of a source in a program folder, and every
# isopow_<folder> library that a folder's CMakeLists.txt links, must name the
# folder itself or one that it may use. Qt headers belong to ui/ alone, and
# there to ui/desktop/: ui/console/, the front-end of a program built without
# the window, includes neither Qt nor ui/desktop/ and links neither.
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

# The libraries that a folder's subfolders build, and the folder they are of.
declare -A library_folder=(
    [console]=ui
    [desktop]=ui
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
                if [[ "$file" == ui/console/* && "$path" == ui/desktop/* ]]; then
                    fail "$file:$line: includes \"$path\": ui/console/ may not use ui/desktop/"
                fi
            elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[^\>]*)\> ]]; then
                if [[ "$folder" != ui ]]; then
                    fail "$file:$line: includes <${BASH_REMATCH[1]}>: only ui/ speaks to Qt"
                elif [[ "$file" == ui/console/* ]]; then
                    fail "$file:$line: includes <${BASH_REMATCH[1]}>: ui/console/ builds without Qt"
                fi
            fi
        done < "$file"
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0)

    # The libraries of the folder's CMakeLists.txt and its subfolders' ones.
    for cmake in "$folder/CMakeLists.txt" "$folder"/*/CMakeLists.txt; do
        [[ -f "$cmake" ]] || continue
        links=$(tr '\n' ' ' < "$cmake" | grep -o 'target_link_libraries([^)]*)' || true)
        for lib in $(grep -o 'isopow_[a-z]*' <<< "$links" | sort -u); do
            used="${lib#isopow_}"
            if [[ "$cmake" == ui/console/* ]] && [[ "$used" == desktop ]]; then
                fail "$cmake: links $lib: ui/console/ may not use ui/desktop/"
                continue
            fi
            [[ -n "${library_folder[$used]+set}" ]] && used="${library_folder[$used]}"
            [[ -n "${allowed[$used]+set}" ]] || continue  # an executable of the folder
            may_use "$folder" "$used" || fail "$cmake: links $lib: $folder/ may not use $used/"
        done
        if [[ "$cmake" == ui/console/* ]] && grep -q 'Qt6' "$cmake"; then
            fail "$cmake: names Qt6: ui/console/ builds without Qt"
        fi
    done
done

if ((failures > 0)); then
    echo "check_graph: $failures dependenc$( ((failures == 1)) && echo y || echo ies) against the folder graph"
    exit 1
fi
exit 0
