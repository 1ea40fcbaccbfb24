#include "platform/linux/process_identity.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/procfs_text.h"

namespace velmar::platform::linux_thread {

namespace {

constexpr std::size_t page_size = 4096;

// A page of anonymous memory of its own, the only memory the kernel wipes,
// mapped at the first call rather than kept in the library's data: memory
// beyond the data the file holds would cost every load an anonymous mapping.
struct fork_wiped_page {
    std::atomic<int> process_id;
};
static_assert(sizeof(fork_wiped_page) <= page_size);

// Null until the first call has mapped the page, and where it could not be
// mapped or the kernel does not wipe it in a child. A child inherits the
// pointer along with its wiped copy of the page.
std::atomic<fork_wiped_page*> kept{nullptr};

// Whether the page has been asked for; asked at the first call.
std::atomic<bool> page_asked_for{false};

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

fork_wiped_page* map_wiped_page() {
    void* const page = linux_kernel::map_anonymous(page_size);
    if (page == nullptr) {
        return nullptr;
    }
    if (!linux_kernel::advise(page, page_size, MADV_WIPEONFORK) || !mapping_wiped_on_fork(page)) {
        linux_kernel::unmap(page, page_size);
        return nullptr;
    }
    return new (page) fork_wiped_page{};
}

// The page, mapped at the first call under the pair lock; null where none
// serves, and then the kernel is asked every time.
fork_wiped_page* wiped_page() {
    fork_wiped_page* page = kept.load(std::memory_order_acquire);
    if (page == nullptr && !page_asked_for.exchange(true, std::memory_order_relaxed)) {
        page = map_wiped_page();
        kept.store(page, std::memory_order_release);
    }
    return page;
}

}  // namespace

int own_process_id() {
    fork_wiped_page* const page = wiped_page();
    const int known = page != nullptr ? page->process_id.load(std::memory_order_relaxed) : 0;
    if (known != 0) {
        return known;
    }
    const int asked = linux_kernel::current_process_id();
    if (page != nullptr) {
        page->process_id.store(asked, std::memory_order_relaxed);
    }
    return asked;
}

int own_process_id_in_handler() {
    const fork_wiped_page* const page = kept.load(std::memory_order_acquire);
    const int known = page != nullptr ? page->process_id.load(std::memory_order_relaxed) : 0;
    return known != 0 ? known : linux_kernel::current_process_id();
}

void relearn_process_id_in_child() {
    if (fork_wiped_page* const page = kept.load(std::memory_order_acquire)) {
        page->process_id.store(0, std::memory_order_relaxed);
    }
    own_process_id();
}

}  // namespace velmar::platform::linux_thread
