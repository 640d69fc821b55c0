#!/usr/bin/env bash
# Formats the C++ (clang-format 14, .clang-format) and the front end
# (prettier, web/.prettierrc.json). With --check it changes nothing and fails
# with the list of files whose layout differs.
# Files named in .clang-format-ignore or web/.prettierignore are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$clang_format" ] || { echo "clang-format is missing: run scripts/install-deps.sh" >&2; exit 2; }
prettier=web/node_modules/.bin/prettier
[ -x "$prettier" ] || { echo "prettier is missing: run npm ci in web/" >&2; exit 2; }

# Tracked files and new ones not yet added, so a check before a commit sees them.
cpp=()
while IFS= read -r file; do
  [ -f "$file" ] && cpp+=("$file")
done < <(git ls-files --cached --others --exclude-standard -- 'src' 'backend' 'common' 'tests' 'tools' |
         grep -E '\.(cpp|hpp|h|cc)$' | grep -v -x -f <(grep -v -e '^#' -e '^$' .clang-format-ignore) | sort -u)
web=()
while IFS= read -r file; do
  [ -f "web/$file" ] && web+=("$file")
done < <(git -C web ls-files --cached --others --exclude-standard | grep -E '\.(tsx?|m?js|css|html|json)$' | sort -u)

if ! $check; then
  printf '%s\0' "${cpp[@]}" | xargs -0 -n 50 "$clang_format" -i --style=file
  (cd web && node_modules/.bin/prettier --write --log-level warn "${web[@]}")
  exit 0
fi

differ=()
while IFS= read -r file; do
  differ+=("$file")
done < <(printf '%s\0' "${cpp[@]}" | xargs -0 -n 50 "$clang_format" --dry-run --style=file 2>&1 |
         sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
while IFS= read -r file; do
  differ+=("web/$file")
done < <(cd web && node_modules/.bin/prettier --list-different "${web[@]}" || true)
if ((${#differ[@]})); then
  echo "These files are not formatted (scripts/format.sh rewrites them):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
