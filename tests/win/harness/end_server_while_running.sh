#!/bin/sh
# Kills the Wine server while a program runs under wine-run, and passes only
# when wine-run then fails and names the server it lost.
#
#   end_server_while_running.sh WINE_RUN WINESERVER WINEPREFIX SAMPLE
set -u
wine_run=$1
wineserver=$2
prefix=$3
sample=$4
started=$PWD/server-loss-sample.started
output=$PWD/server-loss-sample.out
rm -f "$started" "$output"

"$wine_run" "$sample" hold server-loss-sample.started >"$output" 2>&1 &
runner=$!
waited=0
while [ ! -e "$started" ]; do
    if ! kill -0 "$runner" 2>/dev/null || [ "$waited" -ge 600 ]; then
        cat "$output"
        echo "the sample did not start"
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
WINEPREFIX=$prefix "$wineserver" -k9
status=0
wait "$runner" || status=$?
cat "$output"
if [ "$status" -eq 0 ]; then
    echo "wine-run exited with status 0 although its Wine server ended"
    exit 1
fi
if ! grep -q '^wine-run: the Wine server (pid [0-9]*) ended while' "$output"; then
    echo "wine-run did not say that its Wine server ended"
    exit 1
fi
echo "wine-run failed with status $status and named the server it lost"
