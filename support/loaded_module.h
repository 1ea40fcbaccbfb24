// A library opened by file name at run time and its names looked up one by
// one (LoadLibraryA and GetProcAddress on Windows, dlopen and dlsym
// elsewhere), the way a host opens the library: never linked, so that
// closing it is a real unload.
#ifndef VELMAR_SUPPORT_LOADED_MODULE_H
#define VELMAR_SUPPORT_LOADED_MODULE_H

#include <string>

namespace velmar::support {

class loaded_module {
  public:
    loaded_module() = default;
    explicit loaded_module(const std::string& file) { open(file); }
    ~loaded_module() { close(); }
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;
    loaded_module(loaded_module&&) = delete;
    loaded_module& operator=(loaded_module&&) = delete;

    // False, with the loader's reason in error(), when the file cannot be
    // opened.
    bool open(const std::string& file);
    void close();
    [[nodiscard]] bool is_open() const { return handle_ != nullptr; }
    // The HMODULE or dlopen handle; null when not open.
    [[nodiscard]] void* handle() const { return handle_; }
    [[nodiscard]] const std::string& error() const { return error_; }

    // Null when the module is not open or lacks the name. The loader knows
    // no signature; the caller does.
    template <typename Function>
    [[nodiscard]] Function entry_point(const char* name) const {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        return reinterpret_cast<Function>(symbol(name));
    }

  private:
    // A generic function pointer: converting it to the real signature is the
    // cast the compiler accepts without a cast-function-type warning.
    using generic_function = void (*)();
    [[nodiscard]] generic_function symbol(const char* name) const;

    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace velmar::support

#endif  // VELMAR_SUPPORT_LOADED_MODULE_H
