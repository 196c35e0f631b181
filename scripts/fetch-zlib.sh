#!/bin/sh
# Fetches zlib's source from the distribution's own source package and
# unpacks it under DEST/src (usage: fetch-zlib.sh DEST).
#
# The source entries are derived from the system's apt sources into a private
# folder under DEST, and apt runs with its lists and cache there too, so the
# system's apt configuration stays untouched. The versions the source index
# lists are tried newest first until one downloads (a mirror may serve no
# sources for some of them). Nothing is done when DEST/src already holds the
# unpacked tree.
set -eu
dest=${1:?usage: fetch-zlib.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [ -f "$dest/src/inflate.c" ] && [ -f "$dest/src/zlib.h" ]; then
    exit 0
fi

apt_dir=$dest/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
         "$apt_dir/download"

# deb822 files: "Types: deb" becomes "Types: deb-src".
n=0
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' \
        "$f" > "$apt_dir/sources/src$n.sources"
done
# One-line lists: "deb ..." becomes "deb-src ...".
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt_dir/sources/src$n.list"
done
if [ "$n" = 0 ]; then
    echo "fetch-zlib: no apt sources found under /etc/apt" >&2
    exit 1
fi

set -- -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources" \
       -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"

echo "fetch-zlib: reading the source index"
apt-get "$@" -q update >"$apt_dir/update.log" 2>&1 || {
    cat "$apt_dir/update.log" >&2
    echo "fetch-zlib: apt-get update failed" >&2
    exit 1
}

# Versions newest first (dpkg's own ordering).
versions=$(apt-cache "$@" showsrc zlib 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
sorted=""
for v in $versions; do
    out=""
    placed=0
    for s in $sorted; do
        if [ "$placed" = 0 ] && dpkg --compare-versions "$v" gt "$s"; then
            out="$out $v"
            placed=1
        fi
        out="$out $s"
    done
    [ "$placed" = 1 ] || out="$out $v"
    sorted=$out
done
if [ -z "$sorted" ]; then
    echo "fetch-zlib: the source index lists no zlib" >&2
    exit 1
fi

got=""
for v in $sorted; do
    rm -f "$apt_dir/download"/*
    if (cd "$apt_dir/download" && apt-get "$@" -q source --download-only "zlib=$v") \
            >"$apt_dir/source.log" 2>&1; then
        got=$v
        break
    fi
    echo "fetch-zlib: zlib $v did not download, trying the next version"
done
if [ -z "$got" ]; then
    cat "$apt_dir/source.log" >&2
    echo "fetch-zlib: no version of zlib's source could be downloaded" >&2
    exit 1
fi

orig=""
for f in "$apt_dir/download"/zlib_*.orig.tar.*; do
    [ -f "$f" ] && orig=$f
done
if [ -z "$orig" ]; then
    echo "fetch-zlib: the download of zlib $got holds no orig tarball" >&2
    exit 1
fi
rm -rf "$dest/src.tmp"
mkdir -p "$dest/src.tmp"
tar -x -f "$orig" -C "$dest/src.tmp" --strip-components=1
rm -rf "$dest/src"
mv "$dest/src.tmp" "$dest/src"
echo "$got" > "$dest/VERSION"
echo "fetch-zlib: zlib $got unpacked in $dest/src"
