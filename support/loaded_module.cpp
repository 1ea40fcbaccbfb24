/*
 * Holds one library handle over either platform's loader. Opening first releases the module held
 * before, so a failed open leaves nothing loaded, and closing nulls the handle, so closing twice
 * is harmless.
 */
#include "support/loaded_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velmar::support {

#if defined(_WIN32)
bool loaded_module::open(const std::string& file) {
    close();
    handle_ = LoadLibraryA(file.c_str());
    // Read straight after the load, before another Windows call can replace the thread's last
    // error.
    error_ = handle_ != nullptr ? "" : "error " + std::to_string(GetLastError());
    return handle_ != nullptr;
}

void loaded_module::close() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

loaded_module::generic_function loaded_module::symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<generic_function>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
#else
bool loaded_module::open(const std::string& file) {
    close();
    // RTLD_NOW makes an unresolvable function reference fail here instead of at its first call;
    // RTLD_LOCAL keeps the library's names from satisfying libraries loaded later.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears its message once read, so one call's answer is kept and tested.
        const char* const reason = dlerror();
        error_ = reason != nullptr ? reason : "no reason given";
        return false;
    }
    error_.clear();
    return true;
}

void loaded_module::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

loaded_module::generic_function loaded_module::symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<generic_function>(dlsym(handle_, name));
}
#endif

}  // namespace velmar::support
