/*
 * Loads a DLL and resolves its entry points into function pointers, which stay null when the file
 * or a name is missing; the module is freed with its owner, so the pointers must not be called
 * after that.
 */
#include "bench/win/velmar_library.h"

namespace velmar::bench {

loaded_dll::loaded_dll(const char* file_name) : module_(LoadLibraryA(file_name)) {}

loaded_dll::~loaded_dll() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

velmar_library::velmar_library(const char* file_name)
    : dll_(file_name),
      open(dll_.entry_point<velmar_open_fn>("_Velmar_Open_")),
      discard(dll_.entry_point<velmar_discard_fn>("_Velmar_Discard_")),
      suspend(dll_.entry_point<velmar_suspend_fn>("velmar_suspend")),
      resume(dll_.entry_point<velmar_resume_fn>("velmar_resume")) {}

// Has to hold before any call through the pointers.
bool velmar_library::loaded() const {
    return open != nullptr && discard != nullptr && suspend != nullptr && resume != nullptr;
}

floor_library::floor_library(const char* file_name)
    : dll_(file_name), call(dll_.entry_point<velmar_resume_fn>("velmar_floor")) {}

}  // namespace velmar::bench
