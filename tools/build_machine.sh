#!/bin/sh
# Compiles one sample machine source folder into an image directory.
# usage: build_machine.sh SOURCE_DIR IMAGE_DIR TOOL_DIR
# Each tool is run as "tool SOURCE_DIR IMAGE_DIR" and does nothing when the
# folder has no sources of its kind.
set -eu
src=$1 out=$2 tools=$3
rm -rf "$out"
mkdir -p "$out"
if [ -d "$src/files" ]; then
  # -L: a sample may share a file with another through a symbolic link.
  cp -RL "$src/files/." "$out/"
fi
for t in ${MACHINE_TOOLS:-memimage pciimage smbiosimage}; do
  if [ -x "$tools/$t" ]; then
    "$tools/$t" "$src" "$out"
  fi
done
