#!/usr/bin/env bash
# Builds the Debian package corvane_<version>_<arch>.deb with dpkg-deb in the
# project folder.  The program, corvane-mkdb and the two libraries (dll/)
# go to /usr/lib/corvane, the commands to /usr/bin, the desktop entry, icons,
# AppStream data and the user guide to /usr/share.  The packaged build keeps
# its data in /var/lib/corvane (made by the package's postinst for the group
# corvane).  The desktop entry, the AppStream file and the package are
# checked with desktop-file-validate, appstreamcli and lintian.
#   scripts/package.sh            build and check
#   PACKAGE_NO_CHECK=1 ...        build only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
# Packaging tools, only needed here.
tools=(dpkg-dev lintian desktop-file-utils appstream)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

version=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
build=$root/build-deb

# The same build as build/ (so the compiler cache serves it), without the
# tests, with the shared data folder named.
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF \
    -DCORVANE_SHARED_DATA_DIR=/var/lib/corvane "${launcher[@]}"
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
cmake --build "$build" -j2 --target corvane corvane-mkdb arkelle brimlow

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg=$work/debian/corvane   # dpkg-shlibdeps knows the package's own files by this path
prog=$pkg/usr/lib/corvane
cmake --install "$build" --prefix "$prog" >/dev/null
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$prog/corvane" "$prog/corvane-mkdb"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$prog"/dll/*.so
chmod 0755 "$prog/corvane" "$prog/corvane-mkdb"
chmod 0644 "$prog"/dll/*.so

install -d "$pkg/usr/bin"
ln -s ../lib/corvane/corvane "$pkg/usr/bin/corvane"
ln -s ../lib/corvane/corvane-mkdb "$pkg/usr/bin/corvane-mkdb"

share=$pkg/usr/share
install -D -m 0644 packaging/org.corvane.Corvane.desktop "$share/applications/org.corvane.Corvane.desktop"
install -D -m 0644 packaging/org.corvane.Corvane.metainfo.xml "$share/metainfo/org.corvane.Corvane.metainfo.xml"
install -D -m 0644 packaging/icons/corvane.svg "$share/icons/hicolor/scalable/apps/corvane.svg"
for size in 16 22 24 32 48 64 128 256; do
  install -D -m 0644 "packaging/icons/corvane-$size.png" "$share/icons/hicolor/${size}x${size}/apps/corvane.png"
done

for page in corvane corvane-mkdb; do
  install -d "$share/man/man1"
  gzip -9n < "packaging/man/$page.1" > "$share/man/man1/$page.1.gz"
  chmod 0644 "$share/man/man1/$page.1.gz"
  # the same pages in Chinese, beside the English ones
  install -d "$share/man/zh_CN/man1"
  gzip -9n < "packaging/man/zh_CN/$page.1" > "$share/man/zh_CN/man1/$page.1.gz"
  chmod 0644 "$share/man/zh_CN/man1/$page.1.gz"
done

doc=$share/doc/corvane
install -d "$doc"
install -m 0644 packaging/debian/copyright "$doc/copyright"
install -m 0644 docs/user-guide.md "$doc/user-guide.md"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date -R)/" packaging/debian/changelog.in | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

install -d "$pkg/DEBIAN"
install -m 0755 packaging/debian/postinst packaging/debian/postrm "$pkg/DEBIAN/"

# Dependencies: the libraries the binaries link (found by dpkg-shlibdeps),
# and what is loaded at run time: the SQLite driver of Qt, Qt's Chinese
# texts, the Song face of the dialogs, addgroup for the postinst.
mkdir -p "$work/debian"
printf 'Source: corvane\n\nPackage: corvane\nArchitecture: any\n' > "$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O --ignore-missing-info -l"$prog/dll" \
           "$prog/corvane" "$prog/corvane-mkdb" "$prog"/dll/*.so 2>/dev/null |
         sed -n 's/^shlibs:Depends=//p')
rm -f "$work/debian/control"
depends="$shlibs, libqt6sql6-sqlite, qt6-translations-l10n, fonts-arphic-uming, adduser"
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/debian/control.in > "$pkg/DEBIAN/control"
(cd "$pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  > "$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
find "$pkg" -type d -exec chmod 0755 {} +

deb=$root/corvane_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "built $deb"

if [ -z "${PACKAGE_NO_CHECK:-}" ]; then
  desktop-file-validate "$share/applications/org.corvane.Corvane.desktop"
  appstreamcli validate --no-net "$share/metainfo/org.corvane.Corvane.metainfo.xml"
  lintian --fail-on error "$deb"
  echo "checks passed"
fi
