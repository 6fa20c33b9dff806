#!/bin/sh
# Installs the build in build/ into a temporary prefix and builds its Debian
# package, then checks both: the installed program runs, the installed man
# page formats without warnings, and the package holds the same files under
# /usr with its control fields filled in; where lintian is installed, it must
# report no error and no warning on the package.
set -eu
cd "$(dirname "$0")/.."
missing=
command -v man >/dev/null 2>&1 || missing="$missing man-db"
command -v groff >/dev/null 2>&1 || missing="$missing groff-base"
if [ -n "$missing" ]; then
    apt-get update -qq
    # shellcheck disable=SC2086 # one word per package
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix" >/dev/null
out=$("$prefix/bin/mbawk" 'BEGIN { print "installed" }')
[ "$out" = installed ] || { echo "check_install: the installed mbawk printed '$out'" >&2; exit 1; }
"$prefix/bin/mbawk" --version
warnings=$(gzip -dc "$prefix/share/man/man1/mbawk.1.gz" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "check_install: groff: $warnings" >&2; exit 1; }
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/mbawk.1.gz" 2>"$prefix/man.err")
[ ! -s "$prefix/man.err" ] || { echo "check_install: man: $(cat "$prefix/man.err")" >&2; exit 1; }
case $page in
*"mbawk - pattern scanning"*) ;;
*) echo "check_install: man -l does not show the page" >&2; exit 1 ;;
esac

rm -f build/mbawk_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/mbawk_*.deb)
dpkg-deb -I "$deb"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for field in Package Version Maintainer Description; do
    dpkg-deb -f "$deb" "$field" | grep -q . || { echo "check_install: no $field" >&2; exit 1; }
done
dpkg-deb -f "$deb" Description | grep -q "Licence: MIT" ||
    { echo "check_install: the description names no licence" >&2; exit 1; }
for file in ./usr/bin/mbawk ./usr/share/man/man1/mbawk.1.gz ./usr/share/doc/mbawk/copyright \
    ./usr/share/doc/mbawk/changelog.gz; do
    case $contents in
    *" $file"*) ;;
    *) echo "check_install: $deb lacks $file" >&2; exit 1 ;;
    esac
done
unpacked="$prefix/deb"
dpkg-deb -x "$deb" "$unpacked"
[ "$("$unpacked/usr/bin/mbawk" 'BEGIN { print 1 + 1 }')" = 2 ] ||
    { echo "check_install: the packaged mbawk does not run" >&2; exit 1; }
if command -v lintian >/dev/null 2>&1; then
    lintian --allow-root --fail-on error,warning "$deb" ||
        { echo "check_install: lintian finds errors or warnings in $deb" >&2; exit 1; }
else
    echo "check_install: lintian is not installed; the package is not linted"
fi
echo "check_install: install and package checked"
