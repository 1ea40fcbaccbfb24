// The two libraries a benchmark compares, loaded the way a host loads the
// library: by file name, each name looked up by itself, through the loader
// the tests use too.
#ifndef VELMAR_BENCH_COMMON_LOADED_LIBRARIES_H
#define VELMAR_BENCH_COMMON_LOADED_LIBRARIES_H

#include <string>

#include "support/loaded_module.h"
#include "support/velmar_library.h"
#include "velmar.h"

namespace velmar::bench {

using support::velmar_library;

// The empty function of the refused call's signature; see bench/floor/. The
// function is looked up once the library is loaded, so the library comes
// first.
class floor_library {
    support::loaded_module module_;

  public:
    explicit floor_library(const std::string& file)
        : module_(file), call(module_.entry_point<velmar_resume_fn>("velmar_floor")) {}

    velmar_resume_fn call;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_COMMON_LOADED_LIBRARIES_H
