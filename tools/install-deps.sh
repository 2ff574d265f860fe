#!/bin/sh
# Installs everything building, testing and running the survey needs on a
# Debian 12 server (run as root). The one list of packages: add new ones here.
# kmod and net-tools give the report's software part lsmod, ifconfig and route.
# iproute2 brings up the test sandbox's loopback; curl, wrk, nginx and
# slowhttptest drive and measure the web daemon; chromium, chromium-driver
# and python3-selenium run its pages in a headless browser.
set -eu

PACKAGES="
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  cron pciutils pci.ids dmidecode
  procps util-linux man-db
  kmod net-tools
  iproute2 curl wrk nginx slowhttptest
  chromium chromium-driver python3-selenium
"

if [ "$(id -u)" != 0 ]; then
  echo "install-deps.sh: run me as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $PACKAGES </dev/null
