#!/usr/bin/env bash
# Fails when a C++ file does not follow .clang-format, an include crosses the folder layering, a
# source reaches files by path where only the door to project files may, clang-tidy's checks find
# a problem, or the interface does not pass ESLint.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^ui/')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/dunmarrow-format.log; then
  grep -m 20 'error:' /tmp/dunmarrow-format.log >&2 || true
  echo "check-style: C++ files differ from .clang-format (run: clang-format -i FILE)" >&2
  exit 1
fi

# Includes between folders of src/ follow the README's "who uses whom": each folder lists the
# folders it may include. A domain may always use the base and the context files below it.
base="util db platform app context"
declare -A may_include=(
  [util]="" [db]="util" [platform]="util" [app]="util db platform" [context]="util app"
  [settings]="$base" [git]="$base" [sessions]="$base settings" [library]="$base settings"
  [projects]="$base library settings" [drift]="$base projects" [deploy]="$base library settings drift"
  [health]="$base projects deploy drift" [github]="$base library deploy settings"
  [lift]="$base library deploy projects settings drift"
  [shell]="util platform app" [main]="$base settings library projects drift deploy health github git sessions lift shell"
)
arrows=0
while IFS=: read -r file _ include; do
  from=${file#src/}; from=${from%%/*}
  to=${include#*\"}; to=${to%%/*}
  [ "$from" = "$to" ] && continue
  if [ -z "${may_include[$from]+set}" ]; then
    echo "check-style: src/$from is not in the include table of scripts/check-style.sh" >&2
    arrows=$((arrows + 1))
  elif [[ " ${may_include[$from]} " != *" $to "* ]]; then
    echo "check-style: $file includes $to/, which src/$from may not use" >&2
    arrows=$((arrows + 1))
  fi
done < <(git grep -n -E '^#include "[a-z_]+/' -- 'src/*/*')
if [ "$arrows" -gt 0 ]; then
  echo "check-style: $arrows include(s) against the folder layering (README.md, Layout)" >&2
  exit 1
fi

# Files below a registered project, a boilerplate's source, a folder being imported or an
# assistant's folder in the home are reached only through the door in src/util/project_files,
# which opens the root once, walks by descriptor and follows a link only while what it opens lies
# inside. Elsewhere in src/ a file is opened, read, listed, looked at or written by path only by
# the door and the path guard themselves and by the sources listed here, each of which touches
# nothing but the application's data folder, /proc, system files or the assistants' transcripts.
# A source that also reaches any of those folders is not listed, whatever else it touches.
# Resolving a path (canonicalize_lenient, the path guard), naming it (display_path) and the one
# look at a folder itself before it is opened or handed on (path_kind) stay open to every source.
by_path='(^|[^A-Za-z0-9_])::(open|openat|stat|lstat|access|mkdir|unlink|rename|symlink|readlink|chmod|truncate)\('
by_path+='|\bfopen\(|opendir\('
by_path+='|fstream\b|directory_iterator|(fs|filesystem)::(exists|is_directory|is_regular_file|is_symlink|status|symlink_status)\('
by_path+='|(fs|filesystem)::(file_size|last_write_time|create_director(y|ies)|remove|remove_all|rename|copy|copy_file|resize_file)\('
by_path+='|\b(read_regular_file|try_read_regular_file|try_read_regular_file_head|atomic_write|atomic_write_batch)\('
by_path+='|\b(sorted_entries|open_folder_without_links)\('
door_exempt=(
  src/util/project_files.cpp src/util/path_guard.cpp src/util/path_guard.h  # the door and the guard
  src/util/writer_lease.cpp      # the door's wait for other writers, below a folder the door opened
  src/util/process.cpp           # /dev/null and /proc for the child processes
  src/util/files.cpp src/util/files.h src/util/atomic_write.cpp src/util/atomic_write.h  # the by-path helpers
  src/util/folder_listing.cpp src/util/folder_listing.h                                  # (their callers are checked)
  src/util/log.cpp src/util/file_lock.cpp src/main/setup.cpp  # the log, the lock and the database in the data folder
  src/settings/config.cpp src/sessions/commands.cpp           # the settings file in the data folder
  src/library/library_folder.cpp                              # the library folder in the data folder
  src/shell/updater.cpp                                       # the application's own executable
  src/shell/diagnostics.cpp                                   # the system's os-release
  src/sessions/claude_ingest.cpp src/sessions/cursor_ingest.cpp src/sessions/cursor_store.cpp  # the transcripts
  src/sessions/transcript_reader.cpp src/sessions/ingest.cpp                                    # and prompt stores
)
bypasses=0
while IFS=: read -r file line _; do
  exempt=0
  for source in "${door_exempt[@]}"; do [[ "$file" == "$source" ]] && exempt=1; done
  [ "$exempt" = 1 ] && continue
  echo "check-style: $file:$line reaches a file by path; project files go through src/util/project_files" >&2
  bypasses=$((bypasses + 1))
done < <(git grep -n -E "$by_path" -- 'src/*.cpp' 'src/*.h')
if [ "$bypasses" -gt 0 ]; then
  echo "check-style: $bypasses by-path file access(es) outside the sources that may (scripts/check-style.sh)" >&2
  exit 1
fi

# The bug-finding checks of .clang-tidy on the build's compile database (build/ by default)
# without its precompiled header. Each file then parses every header it names (about ten
# seconds of CPU a file), so by default only the folders below the domains are checked, with
# the headers they include; DUNMARROW_TIDY_ALL=1 checks all of src/.
database=${DUNMARROW_TIDY_BUILD:-build}/compile_commands.json
tidy_paths=("$PWD/src/util/" "$PWD/src/db/" "$PWD/src/platform/" "$PWD/src/app/" "$PWD/src/context/")
[ "${DUNMARROW_TIDY_ALL:-}" = 1 ] && tidy_paths=("$PWD/src/")
if [ -f "$database" ]; then
  tidy=$(mktemp -d)
  trap 'rm -rf "$tidy"' EXIT
  python3 scripts/tidy-database.py "$database" "$tidy/compile_commands.json"
  if ! run-clang-tidy -quiet -j "$(nproc)" -p "$tidy" "${tidy_paths[@]}" >"$tidy/log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$tidy/log" | grep -E -A3 '(error|warning): ' | head -n 60 >&2
    echo "check-style: clang-tidy found problems (see .clang-tidy)" >&2
    exit 1
  fi
else
  echo "check-style: $database missing, clang-tidy skipped (build first)" >&2
fi
if [ -f ui/eslint.config.js ]; then
  (cd ui && npm run --silent lint)
fi
echo "check-style: ok"
