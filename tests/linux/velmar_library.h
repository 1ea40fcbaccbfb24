// libvelmar.so loaded the way a host loads it: dlopen by path and dlsym for
// each of the five names, never linked.
#ifndef VELMAR_TESTS_LINUX_VELMAR_LIBRARY_H
#define VELMAR_TESTS_LINUX_VELMAR_LIBRARY_H

#include <cstdint>
#include <string>

#include "velmar.h"

namespace velmar_linux {

// The library under test: the file named by VELMAR_TEST_LIBRARY (a file name
// beside the test program; CTest sets it), or libvelmar.so beside the program.
std::string library_under_test();

class velmar_library {
  public:
    velmar_library() = default;
    ~velmar_library() { unload(); }
    velmar_library(const velmar_library&) = delete;
    velmar_library& operator=(const velmar_library&) = delete;
    velmar_library(velmar_library&&) = delete;
    velmar_library& operator=(velmar_library&&) = delete;

    // Loads the library and resolves the five names; adds a test failure and
    // returns false when any of it fails.
    bool load(const std::string& path = library_under_test());
    // dlclose; the library itself stays mapped (it is built -z nodelete).
    void unload();

    // Whether an address lies in the library's mapped segments: the word a
    // parked thread waits on is the library's own.
    [[nodiscard]] bool holds(std::uintptr_t address) const;

    // The real-time signal whose handler lies in the library, found as a
    // host would find it (sigaction, then dladdr); 0 when none yet.
    [[nodiscard]] int park_signal() const;

    [[nodiscard]] void* module() const { return module_; }

    velmar_get_process_fn get_process = nullptr;
    velmar_discard_fn discard = nullptr;
    velmar_open_fn open = nullptr;
    velmar_suspend_fn suspend = nullptr;
    velmar_resume_fn resume = nullptr;

  private:
    void* module_ = nullptr;
    std::uintptr_t base_ = 0;
};

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_VELMAR_LIBRARY_H
