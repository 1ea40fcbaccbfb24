// Velmar.dll loaded the way a host loads it: by name, at run time, with the
// entry points looked up by their exported names.
#ifndef VELMAR_BENCH_WIN32_VELMAR_LIBRARY_H
#define VELMAR_BENCH_WIN32_VELMAR_LIBRARY_H

#include <windows.h>

#include "velmar.h"

namespace velmar::bench {

class velmar_library {
  public:
    explicit velmar_library(const char* file_name);
    ~velmar_library();
    velmar_library(const velmar_library&) = delete;
    velmar_library& operator=(const velmar_library&) = delete;
    velmar_library(velmar_library&&) = delete;
    velmar_library& operator=(velmar_library&&) = delete;

    // False when the file could not be loaded or lacks an entry point.
    [[nodiscard]] bool loaded() const;

    velmar_open_fn open = nullptr;
    velmar_discard_fn discard = nullptr;
    velmar_suspend_fn suspend = nullptr;
    velmar_resume_fn resume = nullptr;

  private:
    HMODULE module_ = nullptr;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN32_VELMAR_LIBRARY_H
