// Where the build put libvelmar.so and the floor library.
#ifndef VELMAR_BENCH_LINUX_LIBRARY_PATHS_H
#define VELMAR_BENCH_LINUX_LIBRARY_PATHS_H

#include <string>

namespace velmar::bench {

std::string velmar_library_path();
std::string floor_library_path();

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_LIBRARY_PATHS_H
