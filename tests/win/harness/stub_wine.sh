#!/bin/sh
# Stands in for Wine, and for wineboot, in the tests of wine-run's verdicts.
# Instead of running a program it plays one way in which a program under Wine
# ends, and exits with 0 in every case but "failed": then nothing but
# wine-run's own verdict can fail the program. Wine's lines are as Wine
# prints them.
#
#   stub_wine.sh -i              as wineboot -i: the prefix needs nothing
#   stub_wine.sh passed          nothing wrong
#   stub_wine.sh failed          exit status 3
#   stub_wine.sh reported_crash  Wine's report of a crash
#   stub_wine.sh client_error    Wine's report that talking to its server
#                                failed
#   stub_wine.sh server_lost     ends the prefix's Wine server ($WINESERVER)
#                                and waits until it has ended
case ${1-} in
    -i | passed)
        exit 0 ;;
    failed)
        exit 3 ;;
    reported_crash)
        echo "wine: Unhandled page fault on write access to 0000000000000000 at" \
             "address 0000000140001000 (thread 0024), starting debugger..." >&2
        exit 0 ;;
    client_error)
        echo "wine client error:24: read: Connection reset by peer" >&2
        exit 0 ;;
    server_lost)
        # wine-run ends a program once its server has ended; this one is
        # as a program that was at its end then, and exits with 0 anyway.
        trap '' TERM
        "$WINESERVER" -k
        "$WINESERVER" -w
        exit 0 ;;
esac
# With 0, so that the test of a case misspelt, which expects wine-run to
# fail, fails.
echo "stub_wine.sh: no such case: ${1-}" >&2
exit 0
