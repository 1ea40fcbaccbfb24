#include "bench/linux/library_paths.h"

namespace velmar::bench {

// The build names the files (see bench/CMakeLists.txt).
std::string velmar_library_path() {
    return VELMAR_LIBRARY_FILE;
}

std::string floor_library_path() {
    return VELMAR_FLOOR_FILE;
}

}  // namespace velmar::bench
