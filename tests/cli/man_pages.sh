#!/usr/bin/env bash
# The manual pages against the programs: every option that a program's help
# texts list is described in its page, and both pages format without a
# warning. Exits 77 (skipped) after the option check when groff is missing.
# usage: man_pages.sh SOURCE_DIR ZLTCODER ZLTPLAY
set -euo pipefail
src=$1
zltcoder=$2
zltplay=$3
failed=0

# The options a help text lists: the "--name" that begins a line of it.
# The programs exit with 1 after their help.
help_options() {
    local text
    text=$("$@" 2>&1 || true)
    printf '%s\n' "$text" | tr -d '\r' | sed 's/\x1b\[[0-9;]*m//g' |
        { grep -oE '^[[:space:]]*--[A-Za-z][A-Za-z0-9_/-]*' || true; } | tr -d ' \t' | sort -u
}

# The page's text as a reader sees the names: comments dropped, "\-" as "-",
# font changes, zero-width and no-hyphenation marks removed.
page_text() {
    grep -v '^\.\\"' "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[&%]//g'
}

# check_page PAGE HELP_COMMAND...: every listed option stands in the page as a
# name of its own (not only as the start of a longer one, "--raw" in "--raw-le").
check_page() {
    local page=$1; shift
    local text options option
    text=$(page_text "$page")
    options=$(help_options "$@")
    if [ -z "$options" ]; then
        echo "man_pages: no options found in the help of $*" >&2
        failed=1
        return
    fi
    for option in $options; do
        if ! grep -qE -- "(^|[^A-Za-z0-9_/-])${option}(\$|[^A-Za-z0-9_/-])" <<<"$text"; then
            echo "man_pages: $(basename "$page") does not describe $option (listed by $*)" >&2
            failed=1
        fi
    done
}

check_page "$src/man/zltcoder.1" "$zltcoder" --help
check_page "$src/man/zltcoder.1" "$zltcoder" --longhelp
check_page "$src/man/zltplay.1" "$zltplay" --help

if ! command -v groff >/dev/null 2>&1; then
    echo "man_pages: groff is missing (Debian package groff-base); formatting not checked"
    [ $failed -eq 0 ] && exit 77
    exit 1
fi
for page in "$src/man/zltcoder.1" "$src/man/zltplay.1"; do
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || warnings="groff failed: $warnings"
    if [ -n "$warnings" ]; then
        printf 'man_pages: %s does not format cleanly:\n%s\n' "$(basename "$page")" "$warnings" >&2
        failed=1
    fi
done
exit $failed
