#!/bin/sh
# Assembles the final image's root in DIR: the service binary (stripped), the shared libraries it loads and
# the files they read at run time, a user for the service, and nothing else (no shell, no package manager).
# Runs in the image's assembly stage, on Debian 12 with the service's runtime libraries installed.
#
#   rootfs.sh BINARY DIR
set -eu
binary=$1 root=$2
uid=10001

mkdir -p "$root/usr/local/bin" "$root/etc/ssl/certs" "$root/srv/imageserver/data" "$root/tmp"
cp "$binary" "$root/usr/local/bin/imageserver"
strip --strip-unneeded "$root/usr/local/bin/imageserver"

# Every library the dynamic loader resolves for the binary (the loader itself included), copied to its real
# path, with a link at the path the loader asks for when that differs. Debian 12 is merged-/usr: /lib and
# /lib64 are links to usr/lib and usr/lib64, kept so in the image.
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | while read -r lib; do
  real=$(readlink -f "$lib")
  mkdir -p "$root$(dirname "$real")"
  cp "$real" "$root$real"
  case "$lib" in /usr/*) asked=$lib ;; *) asked=/usr$lib ;; esac
  if [ "$asked" != "$real" ]; then
    mkdir -p "$root$(dirname "$asked")"
    ln -sf "$real" "$root$asked"
  fi
done

# Read at run time: the MariaDB client's authentication plugins (loaded by name when a server asks for one),
# TLS trust for HTTPS downloads, OpenSSL's configuration, name resolution order.
plugins=/usr/lib/x86_64-linux-gnu/libmariadb3/plugin
mkdir -p "$root$plugins"
cp -a "$plugins/." "$root$plugins/"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
cp /etc/ssl/openssl.cnf "$root/etc/ssl/"
mkdir -p "$root/usr/lib/ssl"
ln -s /etc/ssl/openssl.cnf "$root/usr/lib/ssl/openssl.cnf"
ln -s /etc/ssl/certs "$root/usr/lib/ssl/certs"
cp /etc/nsswitch.conf "$root/etc/"

# The service's user: no home, no shell (there is none in the image).
printf '%s\n' 'root:x:0:0:root:/nonexistent:/usr/sbin/nologin' \
  "imageserver:x:$uid:$uid:imageserver:/nonexistent:/usr/sbin/nologin" >"$root/etc/passwd"
printf 'root:x:0:\nimageserver:x:%s:\n' "$uid" >"$root/etc/group"
chmod 1777 "$root/tmp"
