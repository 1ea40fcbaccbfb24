// Velmar.dll and the floor library, loaded the way a host loads Velmar.dll:
// by name, at run time, with the entry points looked up by their exported
// names.
#ifndef VELMAR_BENCH_WIN_VELMAR_LIBRARY_H
#define VELMAR_BENCH_WIN_VELMAR_LIBRARY_H

#include <windows.h>

#include "velmar.h"

namespace velmar::bench {

class loaded_dll {
  public:
    explicit loaded_dll(const char* file_name);
    ~loaded_dll();
    loaded_dll(const loaded_dll&) = delete;
    loaded_dll& operator=(const loaded_dll&) = delete;
    loaded_dll(loaded_dll&&) = delete;
    loaded_dll& operator=(loaded_dll&&) = delete;

    // Null when the DLL was not loaded or lacks the name. GetProcAddress hands
    // back one generic function pointer type; going through void* tells the
    // compiler that the real signature is known to us, not to it.
    template <typename Function>
    [[nodiscard]] Function entry_point(const char* name) const {
        if (module_ == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_;
};

// The entry points are looked up once the DLL is loaded, so the DLL comes
// first in each of these.
class velmar_library {
    loaded_dll dll_;

  public:
    explicit velmar_library(const char* file_name);

    // False when the file could not be loaded or lacks an entry point.
    [[nodiscard]] bool loaded() const;

    velmar_open_fn open;
    velmar_discard_fn discard;
    velmar_suspend_fn suspend;
    velmar_resume_fn resume;
};

// The empty function of the refused call's signature; see bench/floor/.
class floor_library {
    loaded_dll dll_;

  public:
    explicit floor_library(const char* file_name);

    velmar_resume_fn call;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_VELMAR_LIBRARY_H
