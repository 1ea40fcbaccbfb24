/*
 * Opens a library by path and looks up its entry points by name, with failure carried as null
 * pointers instead of exceptions. A failed dlopen leaves a null handle, each lookup then gives
 * null, and loaded() reports it.
 */
#include "bench/linux/shared_library.h"

#include <dlfcn.h>

namespace velmar::bench {

shared_library::shared_library(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

shared_library::~shared_library() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

// The null check matters: glibc takes a null handle as RTLD_DEFAULT and would search the libraries
// already loaded.
void* shared_library::symbol(const char* name) const {
    return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

velmar_so::velmar_so()
    : library_(velmar_library_path()),
      open(library_.entry_point<velmar_open_fn>("_Velmar_Open_")),
      discard(library_.entry_point<velmar_discard_fn>("_Velmar_Discard_")),
      suspend(library_.entry_point<velmar_suspend_fn>("velmar_suspend")),
      resume(library_.entry_point<velmar_resume_fn>("velmar_resume")) {}

bool velmar_so::loaded() const {
    return open != nullptr && discard != nullptr && suspend != nullptr && resume != nullptr;
}

floor_so::floor_so()
    : library_(floor_library_path()),
      call(library_.entry_point<velmar_resume_fn>("velmar_floor")) {}

std::string velmar_library_path() {
    return VELMAR_LIBRARY_FILE;
}

std::string floor_library_path() {
    return VELMAR_FLOOR_FILE;
}

}  // namespace velmar::bench
