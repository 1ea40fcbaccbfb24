// libvelmar.so loaded the way a host loads it: dlopen by path and dlsym for
// each of the five names, never linked.
#ifndef VELMAR_TESTS_LINUX_VELMAR_LIBRARY_H
#define VELMAR_TESTS_LINUX_VELMAR_LIBRARY_H

#include <cstdint>
#include <string>

#include "tests/support/velmar_library.h"

namespace velmar_linux {

// The library under test: the file named by VELMAR_TEST_LIBRARY (a file name
// beside the test program; CTest sets it), or libvelmar.so beside the program.
std::string library_under_test();

// The shared loader of the five names, with what only Linux tests ask of the
// library: where it lies in memory and which signal it took.
class velmar_library : public velmar::testing::velmar_library {
  public:
    // Loads the library (by default the one under test) and resolves the
    // five names; adds a test failure and returns false when any of it fails.
    // dlclose on unload leaves it mapped (it is built -z nodelete).
    bool load(const std::string& path = library_under_test());

    // Whether an address lies in the library's mapped segments: the word a
    // parked thread waits on is the library's own.
    [[nodiscard]] bool holds(std::uintptr_t address) const;

    // The signal whose handler lies in the library, found as a
    // host would find it (sigaction, then dladdr); 0 when none yet.
    [[nodiscard]] int park_signal() const;

  private:
    std::uintptr_t base_ = 0;
};

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_VELMAR_LIBRARY_H
