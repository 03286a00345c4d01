#!/usr/bin/env bash
# Follows every relative link of every Markdown file below DOCDIR (an
# installed share/doc/mirovandel): each must name a file or folder that is
# there, pictures included. Links to the web and to anchors of the same
# page are not followed. Usage: doc_links.sh DOCDIR
set -euo pipefail
docdir=$1
broken=0 followed=0
while IFS= read -r -d '' page; do
    dir=$(dirname "$page")
    # Inline links and pictures: [text](target) and ![alt](target "title").
    while IFS= read -r target; do
        target=${target%% *}
        target=${target%%#*}
        case "$target" in
            "" | http://* | https://* | mailto:*) continue ;;
        esac
        followed=$((followed + 1))
        if [ ! -e "$dir/$target" ]; then
            echo "doc_links: ${page#"$docdir"/} links '$target', which is not installed" >&2
            broken=$((broken + 1))
        fi
    done < <(grep -oE '\]\([^)]*\)' "$page" | sed -E 's/^\]\((.*)\)$/\1/')
done < <(find "$docdir" -name '*.md' -print0)
[ "$followed" -gt 0 ] || { echo "doc_links: no link followed below $docdir" >&2; exit 1; }
[ "$broken" -eq 0 ] || exit 1
echo "doc_links: $followed relative links below $docdir resolve"
