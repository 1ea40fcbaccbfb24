/*
 * Keeps one module and five function pointers in step: load starts from the unloaded state, opens
 * the file, then fills each pointer by its exported name. When a name is missing the module stays
 * open, so a non-null module() does not prove that load succeeded; loaded() does.
 */
#include "support/velmar_library.h"

#include <array>
#include <type_traits>
#include <utility>

namespace velmar::support {

bool velmar_library::load(const std::string& file) {
    unload();
    if (!module_.open(file)) {
        error_ = "loading " + file + " failed: " + module_.error();
        return false;
    }
    std::string missing;
    const auto resolve = [this, &missing](const char* name, auto& target) {
        // For an auto& parameter decltype yields a reference, which is stripped to get the pointer
        // type to cast to.
        target = module_.entry_point<std::remove_reference_t<decltype(target)>>(name);
        if (target == nullptr) {
            // Lacking the second and fifth names, this builds "_Velmar_Discard_, velmar_resume".
            missing += missing.empty() ? name : std::string(", ") + name;
        }
    };
    resolve("_Velmar_GetProcess_", get_process);
    resolve("_Velmar_Discard_", discard);
    resolve("_Velmar_Open_", open);
    resolve("velmar_suspend", suspend);
    resolve("velmar_resume", resume);
    error_ = missing.empty() ? "" : file + " does not export " + missing;
    return missing.empty();
}

bool velmar_library::loaded() const {
    return get_process != nullptr && discard != nullptr && open != nullptr && suspend != nullptr &&
           resume != nullptr;
}

// Null also answers a known name that is unresolved.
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

// The pointers lead into the module's code, so they are nulled with it; copies held by callers are
// not.
void velmar_library::unload() {
    module_.close();
    error_.clear();
    get_process = nullptr;
    discard = nullptr;
    open = nullptr;
    suspend = nullptr;
    resume = nullptr;
}

}  // namespace velmar::support
