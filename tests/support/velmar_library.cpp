#include "velmar_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace velmar::testing {

namespace {

#if defined(_WIN32)
void* open_module(const std::string& file) {
    return LoadLibraryA(file.c_str());
}
std::string open_error() {
    return "error " + std::to_string(GetLastError());
}
void close_module(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}
// GetProcAddress yields a generic function pointer; going through void(*)()
// is the conversion the compiler accepts without a cast-function-type warning.
template <typename Function>
Function address_of(void* module, const char* name) {
    auto* const address = GetProcAddress(static_cast<HMODULE>(module), name);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}
#else
void* open_module(const std::string& file) {
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}
std::string open_error() {
    const char* const error = dlerror();
    return error != nullptr ? error : "no reason given";
}
void close_module(void* module) {
    dlclose(module);
}
template <typename Function>
Function address_of(void* module, const char* name) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<Function>(dlsym(module, name));
}
#endif

template <typename Function>
bool resolve(void* module, const char* name, Function& target) {
    target = address_of<Function>(module, name);
    if (target == nullptr) {
        ADD_FAILURE() << "the library does not export " << name;
        return false;
    }
    return true;
}

}  // namespace

bool velmar_library::load(const std::string& file) {
    module_ = open_module(file);
    if (module_ == nullptr) {
        ADD_FAILURE() << "loading " << file << " failed: " << open_error();
        return false;
    }
    bool resolved = resolve(module_, "_Velmar_GetProcess_", get_process);
    resolved = resolve(module_, "_Velmar_Discard_", discard) && resolved;
    resolved = resolve(module_, "_Velmar_Open_", open) && resolved;
    resolved = resolve(module_, "velmar_suspend", suspend) && resolved;
    resolved = resolve(module_, "velmar_resume", resume) && resolved;
    return resolved;
}

const void* velmar_library::address_of(const std::string& name) const {
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): code as data
    const std::array<std::pair<const char*, const void*>, 5> names{{
        {"_Velmar_GetProcess_", reinterpret_cast<const void*>(get_process)},
        {"_Velmar_Discard_", reinterpret_cast<const void*>(discard)},
        {"_Velmar_Open_", reinterpret_cast<const void*>(open)},
        {"velmar_suspend", reinterpret_cast<const void*>(suspend)},
        {"velmar_resume", reinterpret_cast<const void*>(resume)},
    }};
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    for (const auto& [exported, address] : names) {
        if (name == exported) {
            return address;
        }
    }
    return nullptr;
}

void velmar_library::unload() {
    if (module_ != nullptr) {
        close_module(module_);
        module_ = nullptr;
    }
    get_process = nullptr;
    discard = nullptr;
    open = nullptr;
    suspend = nullptr;
    resume = nullptr;
}

}  // namespace velmar::testing
