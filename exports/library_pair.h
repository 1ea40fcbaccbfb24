// The one pair that the loaded library holds, shared by the entry points and
// the attach handling.
#ifndef VELMAR_EXPORTS_LIBRARY_PAIR_H
#define VELMAR_EXPORTS_LIBRARY_PAIR_H

#include "pair/thread_pair.h"

namespace velmar {

// Zero-initialised at load: null handles, PAIR_NONE.
extern thread_pair library_pair;

}  // namespace velmar

#endif  // VELMAR_EXPORTS_LIBRARY_PAIR_H
