#!/usr/bin/env bash
# Removes exactly what scripts/install.sh installed, as listed in its manifest, newest first.
set -euo pipefail

manifest="$HOME/.local/share/velkdelay/installed.txt"
if [ ! -f "$manifest" ]; then
    echo "Nothing to uninstall: no $manifest"
    exit 0
fi

tac "$manifest" | while read -r kind path; do
    # A damaged manifest must never reach outside the home folder.
    case "$path" in
        "$HOME"/?*) ;;
        *) echo "Skipping $path: not inside $HOME" >&2; continue ;;
    esac
    case "$kind" in
        tree) rm -rf -- "$path" && echo "Removed $path" ;;
        file) rm -f -- "$path" && echo "Removed $path" ;;
        dir) rmdir -- "$path" 2> /dev/null && echo "Removed $path" || true ;;
    esac
done

rm -f "$manifest"
rmdir "$(dirname "$manifest")" 2> /dev/null || true
