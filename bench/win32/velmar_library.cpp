#include "bench/win32/velmar_library.h"

namespace velmar::bench {

namespace {

// GetProcAddress hands back one generic function pointer type; going through
// void* tells the compiler the real signature is known to us, not to it.
template <typename Function>
Function entry_point(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

velmar_library::velmar_library(const char* file_name) : module_(LoadLibraryA(file_name)) {
    if (module_ == nullptr) {
        return;
    }
    open = entry_point<velmar_open_fn>(module_, "_Velmar_Open_");
    discard = entry_point<velmar_discard_fn>(module_, "_Velmar_Discard_");
    suspend = entry_point<velmar_suspend_fn>(module_, "velmar_suspend");
    resume = entry_point<velmar_resume_fn>(module_, "velmar_resume");
}

velmar_library::~velmar_library() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

bool velmar_library::loaded() const {
    return open != nullptr && discard != nullptr && suspend != nullptr && resume != nullptr;
}

}  // namespace velmar::bench
