#!/bin/sh
# Runs a command in a network namespace of its own where one can be made (root, as in CI), so a
# demonstration already running on the machine keeps its fixed ports and this one gets its own.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
