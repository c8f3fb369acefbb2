#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop finds the program there: the
# executable, its .desktop entry and metainfo (both valid) and its icon in the hicolor theme.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=kr.co.tovek.MapUpdate
for file in bin/tovek-map-update share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
            share/icons/hicolor/scalable/apps/$id.svg; do
  [[ -f $prefix/$file ]] || { echo "missing: $file" >&2; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
echo "installed and valid"
