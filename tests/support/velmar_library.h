// The five names of the library under test, loaded the way a host loads it:
// by file name and looked up one by one (LoadLibraryA and GetProcAddress on
// Windows, dlopen and dlsym elsewhere), never linked, so that an unload is a
// real one.
#ifndef VELMAR_TESTS_SUPPORT_VELMAR_LIBRARY_H
#define VELMAR_TESTS_SUPPORT_VELMAR_LIBRARY_H

#include <string>

#include "velmar.h"

namespace velmar::testing {

class velmar_library {
  public:
    velmar_library() = default;
    ~velmar_library() { unload(); }
    velmar_library(const velmar_library&) = delete;
    velmar_library& operator=(const velmar_library&) = delete;
    velmar_library(velmar_library&&) = delete;
    velmar_library& operator=(velmar_library&&) = delete;

    // Loads the file and resolves the five names; adds a test failure and
    // returns false when any of it fails.
    bool load(const std::string& file);
    void unload();
    [[nodiscard]] bool loaded() const { return module_ != nullptr; }
    // The loaded module (an HMODULE or a dlopen handle); null when not loaded.
    [[nodiscard]] void* module() const { return module_; }

    // The resolved address of one of the five by its exported name, for a
    // caller that calls it by hand; null for any other name.
    [[nodiscard]] const void* address_of(const std::string& name) const;

    velmar_get_process_fn get_process = nullptr;
    velmar_discard_fn discard = nullptr;
    velmar_open_fn open = nullptr;
    velmar_suspend_fn suspend = nullptr;
    velmar_resume_fn resume = nullptr;

  private:
    void* module_ = nullptr;
};

}  // namespace velmar::testing

#endif  // VELMAR_TESTS_SUPPORT_VELMAR_LIBRARY_H
