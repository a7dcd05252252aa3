#!/bin/bash
# Installs what building and testing need on a Debian 12 machine (as root).
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail

packages=(cmake make python3 g++-mingw-w64-x86-64 wine wine64 xvfb googletest
          x11-utils imagemagick)
# The TLS test servers and their throwaway certificate authority.
packages+=(python3-aiosmtpd python3-cryptography)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# postfix (for its smtp-sink test server) must not configure or start a
# mail system of its own: the tests own port 25 on their loopback addresses.
echo 'postfix postfix/main_mailer_type select No configuration' | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
