// The library's five names, loaded the way a host loads them: the file by
// name, each name looked up by itself. The tests and the benchmarks both
// load the library through this.
#ifndef VELMAR_SUPPORT_VELMAR_LIBRARY_H
#define VELMAR_SUPPORT_VELMAR_LIBRARY_H

#include <string>

#include "support/loaded_module.h"
#include "velmar.h"

namespace velmar::support {

class velmar_library {
  public:
    velmar_library() = default;
    explicit velmar_library(const std::string& file) { load(file); }
    ~velmar_library() = default;
    velmar_library(const velmar_library&) = delete;
    velmar_library& operator=(const velmar_library&) = delete;
    velmar_library(velmar_library&&) = delete;
    velmar_library& operator=(velmar_library&&) = delete;

    // Loads the file and resolves the five names; false, with what failed in
    // error(), when the file cannot be loaded or lacks any of them. The names
    // it has stay resolved, for a test that looks further.
    bool load(const std::string& file);
    void unload();
    // Whether the file is loaded with all five names resolved.
    [[nodiscard]] bool loaded() const;
    [[nodiscard]] const std::string& error() const { return error_; }
    // The loaded module (an HMODULE or a dlopen handle); null when not loaded.
    [[nodiscard]] void* module() const { return module_.handle(); }

    // The resolved address of one of the five by its exported name, for a
    // caller that calls it by hand; null for any other name.
    [[nodiscard]] const void* address_of(const std::string& name) const;

    velmar_get_process_fn get_process = nullptr;
    velmar_discard_fn discard = nullptr;
    velmar_open_fn open = nullptr;
    velmar_suspend_fn suspend = nullptr;
    velmar_resume_fn resume = nullptr;

  private:
    loaded_module module_;
    std::string error_;
};

}  // namespace velmar::support

#endif  // VELMAR_SUPPORT_VELMAR_LIBRARY_H
