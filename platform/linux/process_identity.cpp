#include "platform/linux/process_identity.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread {

namespace {

constexpr std::size_t page_size = 4096;

// Page-aligned and page-sized, so that it lies in the anonymous memory after
// the library's file-backed data, the only memory the kernel wipes.
struct alignas(page_size) fork_wiped_page {
    std::atomic<int> process_id;
};
static_assert(sizeof(fork_wiped_page) == page_size);

constinit fork_wiped_page kept{};

// Whether the kernel wipes the page in a child; asked at the first call. A
// child inherits the answer along with the setting on its copy of the page.
enum class wiping : int { unknown, wiped, kept_in_children };
std::atomic<wiping> page_wiping{wiping::unknown};

bool page_is_wiped_in_children() {
    wiping known = page_wiping.load(std::memory_order_relaxed);
    if (known == wiping::unknown) {
        known = madvise(&kept, sizeof kept, MADV_WIPEONFORK) == 0 ? wiping::wiped
                                                                  : wiping::kept_in_children;
        page_wiping.store(known, std::memory_order_relaxed);
    }
    return known == wiping::wiped;
}

}  // namespace

int own_process_id() {
    const int known = kept.process_id.load(std::memory_order_relaxed);
    if (known != 0) {
        return known;
    }
    const int asked = linux_kernel::current_process_id();
    if (page_is_wiped_in_children()) {
        kept.process_id.store(asked, std::memory_order_relaxed);
    }
    return asked;
}

int own_process_id_in_handler() {
    const int known = kept.process_id.load(std::memory_order_relaxed);
    return known != 0 ? known : linux_kernel::current_process_id();
}

void relearn_process_id_in_child() {
    kept.process_id.store(0, std::memory_order_relaxed);
    own_process_id();
}

}  // namespace velmar::platform::linux_thread
