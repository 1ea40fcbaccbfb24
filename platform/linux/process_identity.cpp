#include "platform/linux/process_identity.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/procfs_text.h"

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

// Reads /proc/self/smaps line by line into a fixed buffer (no allocation);
// a line longer than the buffer is cut, which leaves the address range at the
// start of a mapping's first line and the flags of its VmFlags line whole.
class smaps_lines {
  public:
    smaps_lines() : fd_(linux_kernel::open_file("/proc/self/smaps", O_RDONLY | O_CLOEXEC)) {}
    ~smaps_lines() {
        if (fd_ >= 0) {
            linux_kernel::close_file(fd_);
        }
    }
    smaps_lines(const smaps_lines&) = delete;
    smaps_lines& operator=(const smaps_lines&) = delete;
    smaps_lines(smaps_lines&&) = delete;
    smaps_lines& operator=(smaps_lines&&) = delete;

    // The next line, terminated, or null at the end.
    const char* next() {
        std::size_t length = 0;
        for (;;) {
            if (at_ == filled_) {
                const long got =
                    fd_ < 0 ? -1 : linux_kernel::read_file(fd_, chunk_.data(), chunk_.size());
                if (got <= 0) {
                    if (length == 0) {
                        return nullptr;
                    }
                    break;
                }
                at_ = 0;
                filled_ = static_cast<std::size_t>(got);
            }
            const char c = chunk_[at_++];
            if (c == '\n') {
                break;
            }
            if (length + 1 < line_.size()) {
                line_[length++] = c;
            }
        }
        line_[length] = '\0';
        return line_.data();
    }

  private:
    int fd_;
    std::array<char, 1024> chunk_{};
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::array<char, 256> line_{};
};

// Whether procfs lists the mapping that holds `address` with the wipe-on-fork
// flag. A user-mode emulator may accept madvise and ignore it (qemu-user
// does with MADV_WIPEONFORK), so success alone does not show that a child's
// copy of the page starts out empty.
bool mapping_wiped_on_fork(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    smaps_lines lines;
    bool in_mapping = false;
    for (const char* line = lines.next(); line != nullptr; line = lines.next()) {
        const char* cursor = line;
        const auto start = static_cast<std::uintptr_t>(hex_at(cursor));
        if (cursor != line && *cursor == '-') {
            ++cursor;
            const auto end = static_cast<std::uintptr_t>(hex_at(cursor));
            in_mapping = start <= wanted && wanted < end;
            continue;
        }
        if (in_mapping && starts_with(line, "VmFlags:")) {
            for (const char* flag = line; *flag != '\0'; ++flag) {
                if (flag[0] == ' ' && flag[1] == 'w' && flag[2] == 'f' &&
                    (flag[3] == ' ' || flag[3] == '\0')) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

bool page_is_wiped_in_children() {
    wiping known = page_wiping.load(std::memory_order_relaxed);
    if (known == wiping::unknown) {
        known = linux_kernel::advise(&kept, sizeof kept, MADV_WIPEONFORK) &&
                        mapping_wiped_on_fork(&kept)
                    ? wiping::wiped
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
