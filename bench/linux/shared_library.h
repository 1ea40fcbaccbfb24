// libvelmar.so and the floor library, loaded the way a host loads
// libvelmar.so: with dlopen, the entry points looked up with dlsym.
#ifndef VELMAR_BENCH_LINUX_SHARED_LIBRARY_H
#define VELMAR_BENCH_LINUX_SHARED_LIBRARY_H

#include <string>

#include "velmar.h"

namespace velmar::bench {

class shared_library {
  public:
    explicit shared_library(const std::string& path);
    ~shared_library();
    shared_library(const shared_library&) = delete;
    shared_library& operator=(const shared_library&) = delete;
    shared_library(shared_library&&) = delete;
    shared_library& operator=(shared_library&&) = delete;

    // Null when the library was not loaded or lacks the name. dlsym hands back
    // a data pointer; the real signature is known to us, not to it.
    template <typename Function>
    [[nodiscard]] Function entry_point(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

  private:
    [[nodiscard]] void* symbol(const char* name) const;

    void* handle_;
};

// The entry points are looked up once the library is loaded, so the library
// comes first in each of these.
class velmar_so {
    shared_library library_;

  public:
    velmar_so();

    // False when the library could not be loaded or lacks an entry point.
    [[nodiscard]] bool loaded() const;

    velmar_open_fn open;
    velmar_discard_fn discard;
    velmar_suspend_fn suspend;
    velmar_resume_fn resume;
};

// The empty function of the refused call's signature; see bench/floor/.
class floor_so {
    shared_library library_;

  public:
    floor_so();

    velmar_resume_fn call;
};

// Where the build put the two libraries.
std::string velmar_library_path();
std::string floor_library_path();

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_SHARED_LIBRARY_H
