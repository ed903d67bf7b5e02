#!/bin/sh
# Registers the Vantorel camera library in the machine-wide class store, so
# the camera service can load it when an application opens the "Vantorel"
# camera. Run it as root (sudo), from the folder it was installed in: the
# library and camera_host lie beside it. VANTOREL_PLATFORM_ROOT moves the
# machine-wide store (/var/lib/vantorel by default), for tests.
set -eu

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
library="$here/libvantorel_camera.so"
host="$here/camera_host"

if [ ! -f "$library" ]; then
    echo "install-camera.sh: the camera library is missing: $library" >&2
    exit 1
fi
if [ ! -x "$host" ]; then
    echo "install-camera.sh: camera_host is missing: $host" >&2
    exit 1
fi

if ! "$host" --register "$library"; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-camera.sh: the class store needs root; run: sudo $0" >&2
    fi
    exit 1
fi
