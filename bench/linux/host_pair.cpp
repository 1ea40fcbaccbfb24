/*
 * Runs the floor handshake under a lock, once for each accepted change of state.
 */
#include "bench/linux/host_pair.h"

namespace velmar::bench {

bool host_pair::change(int from, int to) {
    if (state_.load() != from) {
        return false;
    }
    const std::scoped_lock held(lock_);
    // Another caller may have changed it meanwhile.
    if (state_.load() != from) {
        return false;
    }
    if (to == suspended) {
        floor_.stop();
    } else {
        floor_handshake::go();
    }
    state_.store(to);
    return true;
}

}  // namespace velmar::bench
