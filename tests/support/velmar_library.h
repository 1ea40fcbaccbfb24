// The shared loader of the five names, reporting to GoogleTest: a load that
// fails is a test failure that says why.
#ifndef VELMAR_TESTS_SUPPORT_VELMAR_LIBRARY_H
#define VELMAR_TESTS_SUPPORT_VELMAR_LIBRARY_H

#include <string>

#include "support/velmar_library.h"

namespace velmar::testing {

class velmar_library : public velmar::support::velmar_library {
  public:
    // Loads the file and resolves the five names; adds a test failure and
    // returns false when any of it fails.
    bool load(const std::string& file);
};

}  // namespace velmar::testing

#endif  // VELMAR_TESTS_SUPPORT_VELMAR_LIBRARY_H
