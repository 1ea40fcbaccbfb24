/*
 * Forwards to the base loader and records its error text as a non-fatal test failure.
 */
#include "velmar_library.h"

#include <gtest/gtest.h>

namespace velmar::testing {

bool velmar_library::load(const std::string& file) {
    if (!velmar::support::velmar_library::load(file)) {
        ADD_FAILURE() << error();
        return false;
    }
    return true;
}

}  // namespace velmar::testing
