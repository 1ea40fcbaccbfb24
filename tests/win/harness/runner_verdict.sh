#!/bin/sh
# Runs one case of wine-run's verdicts on a program and exits with wine-run's
# exit status, which alone judges it, as the consumer of a release judges a
# program. The case's wine-run has a prefix and a Wine server of its own and
# a stand-in for Wine; its server is ended after, not left up for a minute.
#
#   runner_verdict.sh WINE_RUN CASE
runner=$1
status=0
"$runner" "$2" || status=$?
"$runner" --run-end >/dev/null || true
echo "wine-run exited with status $status"
exit "$status"
