// The Linux thread layer driven directly, through the interface the
// controller uses: handles, shared suspend counts, the table's limits, and
// the calls a host can never make through the five entry points (two
// handles to one thread under the host's own control, a forked child).
#include <link.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/thread_table.h"
#include "platform/thread_api.h"
#include "raw_clone.h"
#include "test_thread.h"

namespace velmar_linux {
namespace {

namespace platform = velmar::platform;
namespace layer = velmar::platform::linux_thread;
using platform::thread_handle;

struct range_query {
    std::uintptr_t address;
    bool found;
};

// The layer is linked into this program: its park words lie in the program.
bool in_this_program(std::uintptr_t address) {
    range_query query{address, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
            auto* const q = static_cast<range_query*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];  // NOLINT: the loader's array
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && q->address >= start &&
                    q->address < start + segment.p_memsz) {
                    q->found = true;
                }
            }
            return 1;  // the program comes first
        },
        &query);
    return query.found;
}

// The layer's functions run under the pair lock, as the controller calls
// them; each of these takes it for one call.
class held_lock {
  public:
    held_lock() { EXPECT_TRUE(platform::lock_pair()); }
    ~held_lock() { platform::unlock_pair(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    held_lock(held_lock&&) = delete;
    held_lock& operator=(held_lock&&) = delete;
};

thread_handle open_id(std::uint32_t id) {
    const held_lock lock;
    return platform::open_thread(id);
}
thread_handle open_thread(pid_t tid) {
    return open_id(static_cast<platform::thread_id>(tid));
}
void suspend(thread_handle handle) {
    const held_lock lock;
    platform::suspend_thread(handle);
}
// Asks and waits, as a Suspend does.
void suspend_and_wait(thread_handle handle) {
    const held_lock lock;
    platform::suspend_thread(handle);
    platform::await_suspension(handle);
}
void resume(thread_handle handle) {
    const held_lock lock;
    platform::resume_thread(handle);
}
void close(thread_handle handle) {
    const held_lock lock;
    platform::close_thread(handle);
}

class layer_test : public ::testing::Test {
  protected:
    void TearDown() override {
        for (thread_handle handle : handles_) {
            close(handle);
        }
        while (!threads_.empty()) {
            std::unique_ptr<test_thread> thread = std::move(threads_.back());
            threads_.pop_back();
            if (thread->abandoned()) {
                (void)thread.release();  // it lives on in its thread
            }
        }
    }

    test_thread& start_thread(test_thread::body work = test_thread::spin) {
        threads_.push_back(std::make_unique<test_thread>(in_this_program, std::move(work)));
        return *threads_.back();
    }
    [[nodiscard]] const test_thread* find_thread(pid_t tid) const {
        for (const std::unique_ptr<test_thread>& thread : threads_) {
            if (thread->tid() == tid) {
                return thread.get();
            }
        }
        return nullptr;
    }
    // Closed at the end of the test.
    thread_handle open_kept(pid_t tid) {
        thread_handle handle = open_thread(tid);
        handles_.push_back(handle);
        return handle;
    }
    // A handle to a thread of its own that a suspend has parked; closed at
    // the end of the test when kept.
    thread_handle open_parked(const test_thread& thread, bool kept) {
        thread_handle handle = kept ? open_kept(thread.tid()) : open_thread(thread.tid());
        if (handle != nullptr) {
            suspend_and_wait(handle);
        }
        return handle;
    }

  private:
    std::vector<std::unique_ptr<test_thread>> threads_;
    std::vector<thread_handle> handles_;
};

TEST_F(layer_test, TwoHandlesToOneThreadShareItsSuspendCount) {
    const test_thread& t = start_thread();
    thread_handle first = open_kept(t.tid());
    thread_handle second = open_kept(t.tid());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    suspend(first);
    // Raised again once the thread sleeps in its park, the count asks
    // nothing more of it, and the last resume still wakes it.
    ASSERT_TRUE(t.parks_eventually());
    suspend(second);
    resume(first);
    EXPECT_TRUE(t.parks_eventually()) << "runs again with its count still at one";
    resume(second);
    EXPECT_TRUE(t.moves_eventually());
    // A count at zero stays there.
    resume(first);
    suspend(second);
    EXPECT_TRUE(t.parks_eventually());
    resume(first);
    EXPECT_TRUE(t.moves_eventually());
}

TEST_F(layer_test, ClosingTheLastHandleLeavesTheThreadParkedAndReopeningFindsItsCount) {
    const test_thread& t = start_thread();
    thread_handle handle = open_thread(t.tid());
    ASSERT_NE(handle, nullptr);
    suspend(handle);
    close(handle);
    EXPECT_TRUE(t.parks_eventually());

    thread_handle again = open_kept(t.tid());
    ASSERT_NE(again, nullptr);
    resume(again);
    EXPECT_TRUE(t.moves_eventually());
}

TEST_F(layer_test, IdentifiersOfNoThreadOfThisProcessGiveNullHandlesThatDoNothing) {
    const pid_t ended = ended_thread_id();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    for (const std::uint32_t id : {0U, static_cast<std::uint32_t>(ended),
                                   static_cast<std::uint32_t>(child), 0x80000000U, 0xFFFFFFFFU}) {
        thread_handle handle = open_id(id);
        EXPECT_EQ(handle, nullptr) << id;
        suspend(handle);
        resume(handle);
        close(handle);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the other process got a signal";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    // The main thread's identifier is the process's, and names a thread.
    thread_handle main_thread = open_kept(getpid());
    EXPECT_NE(main_thread, nullptr);
}

// Inside a pair operation the parked threads it lets go are woken together
// as it ends. Whatever the same operation does to such a thread before then
// must not leave it asleep from its last park: asked to park again, it parks
// anew within the same operation; its slot cleared, it still runs again, and
// so it does once its slot has gone to another thread, as when an Open nested
// in a Resume replaces the pair before the Resume lets go of the lock.
TEST_F(layer_test, AThreadLetGoInsideAnOperationIsWokenByWhatTheOperationDoesToItNext) {
    enum class then { parks_again, last_handle_closed, slot_given_to_another };
    struct next_step {
        const char* name;
        then step;
    };
    for (const next_step next :
         {next_step{"asked to park again", then::parks_again},
          next_step{"last handle closed", then::last_handle_closed},
          next_step{"slot given to another thread", then::slot_given_to_another}}) {
        SCOPED_TRACE(next.name);
        const test_thread& t = start_thread();
        const pid_t other = next.step == then::slot_given_to_another ? start_thread().tid() : 0;
        thread_handle handle = open_parked(t, next.step == then::parks_again);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(t.parks_eventually());

        thread_handle other_handle = nullptr;
        ASSERT_TRUE(platform::lock_pair());
        platform::resume_thread(handle);
        if (next.step == then::parks_again) {
            platform::suspend_thread(handle);
            platform::await_suspension(handle);
            const std::uint32_t now = static_cast<layer::thread_record*>(handle)->park.load();
            EXPECT_EQ(layer::park_word::state(now), layer::park_word::parked);
        } else {
            platform::close_thread(handle);
        }
        if (next.step == then::slot_given_to_another) {
            other_handle = platform::open_thread(static_cast<platform::thread_id>(other));
        }
        platform::unlock_pair();
        if (next.step == then::parks_again) {
            EXPECT_TRUE(t.parks_eventually());
            resume(handle);
        }
        if (next.step == then::slot_given_to_another) {
            // The table gives the first free slot: the one just cleared.
            EXPECT_EQ(other_handle, handle) << "the other thread took another slot";
            close(other_handle);
        }
        EXPECT_TRUE(t.moves_eventually());
    }
}

// An operation may let go of more parked threads than it wakes with one call:
// it wakes those it let go before as it lets go of the next, and the rest as
// it ends.
TEST_F(layer_test, EveryParkedThreadAnOperationLetsGoRunsAgain) {
    constexpr int count = 3;
    std::vector<const test_thread*> threads;
    std::vector<thread_handle> handles;
    for (int i = 0; i < count; ++i) {
        const test_thread& t = start_thread();
        thread_handle handle = open_parked(t, true);
        ASSERT_NE(handle, nullptr) << i;
        ASSERT_TRUE(t.parks_eventually()) << i;
        threads.push_back(&t);
        handles.push_back(handle);
    }
    ASSERT_TRUE(platform::lock_pair());
    for (thread_handle handle : handles) {
        platform::resume_thread(handle);
    }
    platform::unlock_pair();
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(threads[static_cast<std::size_t>(i)]->moves_eventually())
            << "thread " << i << " of those let go";
    }
}

// A park signal sent again as the thread parks flags the word the thread
// sleeps on; so may whatever else the word holds change while the thread is
// parked. Woken then (here by hand, as any change of the word may come with
// a wake-up), the thread must go back to sleep: it runs again only once a
// resume lets go of its park.
TEST_F(layer_test, AParkedThreadWokenByAChangeOfItsWordsFlagsSleepsOn) {
    const test_thread& t = start_thread();
    thread_handle handle = open_kept(t.tid());
    ASSERT_NE(handle, nullptr);
    suspend_and_wait(handle);
    ASSERT_TRUE(t.parks_eventually());
    const std::uint64_t steps = t.steps();

    auto* const record = static_cast<layer::thread_record*>(handle);
    record->park.fetch_or(layer::park_word::signal_sent);
    const long woken = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&record->park),
                               FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    ASSERT_EQ(woken, 1) << "the parked thread did not sleep on its word";
    EXPECT_TRUE(t.parks_eventually()) << "it left its park";
    EXPECT_EQ(t.steps(), steps) << "it ran while suspended";

    resume(handle);
    EXPECT_TRUE(t.moves_eventually());
}

TEST_F(layer_test, TheCallingThreadIsNeverParkedByItsOwnSuspend) {
    thread_handle self = open_kept(gettid());
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(platform::names_calling_thread(self, static_cast<platform::thread_id>(gettid())));
    EXPECT_FALSE(
        platform::names_calling_thread(nullptr, static_cast<platform::thread_id>(gettid() + 1)));
    suspend(self);  // returns
    resume(self);
}

// The table has a fixed number of slots. Once every slot holds a live thread,
// one more thread cannot be opened; a slot comes free when its last handle
// closes, or when its thread has ended.
TEST_F(layer_test, AFullTableRefusesAThreadUntilASlotComesFree) {
    constexpr auto capacity = static_cast<int>(layer::thread_table_capacity);
    std::vector<pid_t> tids;
    for (int i = 0; i <= capacity; ++i) {
        tids.push_back(start_thread(test_thread::idle).tid());
    }
    std::vector<thread_handle> held;
    for (int i = 0; i < capacity; ++i) {
        held.push_back(open_thread(tids[static_cast<std::size_t>(i)]));
        ASSERT_NE(held.back(), nullptr) << i;
    }
    EXPECT_EQ(open_thread(tids.back()), nullptr);
    // Another handle to a thread that has a slot needs none.
    thread_handle another = open_thread(tids.front());
    EXPECT_EQ(another, held.front());
    close(another);

    close(held.back());
    held.pop_back();
    thread_handle last = open_thread(tids.back());
    EXPECT_NE(last, nullptr);
    held.push_back(last);
    for (thread_handle handle : held) {
        close(handle);
    }
}

TEST_F(layer_test, ASlotLeftByAThreadThatEndedSuspendedIsReclaimed) {
    constexpr auto capacity = static_cast<int>(layer::thread_table_capacity);
    // A thread that blocks every signal cannot park; suspended, closed and
    // ended, it leaves a slot that nothing names any more.
    auto may_end = std::make_shared<std::atomic<bool>>(false);
    auto blocked = std::make_shared<std::atomic<bool>>(false);
    test_thread& blocking = start_thread([may_end, blocked](test_thread& self) {
        sigset_t all{};
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocked->store(true);
        while (!may_end->load()) {
            self.step();
        }
    });
    // Suspended before it blocks, it would park and never end.
    ASSERT_TRUE(eventually([&] { return blocked->load(); }));
    const pid_t ended = blocking.tid();
    thread_handle handle = open_thread(ended);
    ASSERT_NE(handle, nullptr);
    suspend(handle);  // gives up after the wait limit
    close(handle);
    may_end->store(true);
    ASSERT_TRUE(blocking.finish());
    ASSERT_TRUE(eventually([ended] { return scheduler_state(ended) == '\0'; }));

    std::vector<thread_handle> held;
    for (int i = 0; i < capacity; ++i) {
        held.push_back(open_thread(start_thread(test_thread::idle).tid()));
        EXPECT_NE(held.back(), nullptr) << i;
    }
    for (thread_handle h : held) {
        close(h);
    }
}

// A record whose thread has ended is reclaimed only once no handle names it:
// taken from under the handle, it would pass that handle's calls on to the
// thread its slot went to, and closing the handle would free that thread's
// record.
TEST_F(layer_test, AnEndedThreadsRecordIsNotTakenWhileAHandleNamesIt) {
    constexpr auto capacity = static_cast<int>(layer::thread_table_capacity);
    test_thread& ending = start_thread(test_thread::idle);
    const pid_t ended = ending.tid();
    thread_handle named = open_thread(ended);
    ASSERT_NE(named, nullptr);
    std::vector<thread_handle> held;
    for (int i = 1; i < capacity; ++i) {
        held.push_back(open_thread(start_thread(test_thread::idle).tid()));
        ASSERT_NE(held.back(), nullptr) << i;
    }
    ASSERT_TRUE(ending.finish());
    ASSERT_TRUE(eventually([ended] { return scheduler_state(ended) == '\0'; }));

    const pid_t newcomer = start_thread(test_thread::idle).tid();
    EXPECT_EQ(open_thread(newcomer), nullptr) << "the record was taken from the handle naming it";
    close(named);
    held.push_back(open_thread(newcomer));
    EXPECT_NE(held.back(), nullptr) << "the slot did not come free with its last handle";
    for (thread_handle handle : held) {
        close(handle);
    }
}

// A park asked earlier that reaches a thread while it holds the library's
// lock (here: the thread unblocks the signal inside the lock) is put off
// until the thread lets go; parked inside, it could never be resumed.
TEST_F(layer_test, AParkThatArrivesInsideTheLockIsPutOffUntilTheLockIsReleased) {
    struct stages {
        std::atomic<int> signal{0};
        std::atomic<bool> blocked{false};
        std::atomic<bool> go{false};
        std::atomic<bool> unblocked_inside{false};
        std::atomic<bool> released{false};
    };
    auto stage = std::make_shared<stages>();
    const test_thread& t = start_thread([stage](test_thread& self) {
        sigset_t all{};
        sigfillset(&all);
        sigset_t before{};
        pthread_sigmask(SIG_BLOCK, &all, &before);
        stage->blocked.store(true);
        while (!stage->go.load()) {
            self.step();
        }
        EXPECT_TRUE(platform::lock_pair());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);  // the park arrives here
        stage->unblocked_inside.store(true);
        platform::unlock_pair();
        stage->released.store(true);
        test_thread::spin(self);
    });
    ASSERT_TRUE(eventually([&] { return stage->blocked.load(); }));
    thread_handle handle = open_kept(t.tid());
    ASSERT_NE(handle, nullptr);
    suspend(handle);  // cannot park it now
    stage->go.store(true);

    ASSERT_TRUE(eventually([&] { return stage->unblocked_inside.load(); }))
        << "parked while holding the lock";
    EXPECT_TRUE(t.parks_eventually());
    EXPECT_FALSE(stage->released.load()) << "the park was lost on the way out of the lock";
    resume(handle);
    EXPECT_TRUE(eventually([&] { return stage->released.load(); }));
    EXPECT_TRUE(t.moves_eventually());
}

// Two threads whose parks both arrive while they hold the lock, the one
// handing the lock over to the other as it lets go: each keeps its own put
// off park, and each parks once it is out of the lock. Repeated, since the
// handover is a matter of a few instructions.
TEST_F(layer_test, ParksPutOffByTwoThreadsThatPassTheLockOnAreBothKept) {
    struct stages {
        std::atomic<int> blocked{0};
        std::atomic<bool> go{false};
        std::atomic<int> released{0};
    };
    for (int round = 0; round < 20; ++round) {
        auto stage = std::make_shared<stages>();
        const auto body = [stage](test_thread& self) {
            sigset_t all{};
            sigfillset(&all);
            sigset_t before{};
            pthread_sigmask(SIG_BLOCK, &all, &before);
            stage->blocked.fetch_add(1);
            while (!stage->go.load()) {
                self.step();
            }
            EXPECT_TRUE(platform::lock_pair());
            pthread_sigmask(SIG_SETMASK, &before, nullptr);  // the park arrives here
            platform::unlock_pair();
            stage->released.fetch_add(1);
            test_thread::spin(self);
        };
        const test_thread& a = start_thread(body);
        const test_thread& b = start_thread(body);
        ASSERT_TRUE(eventually([&] { return stage->blocked.load() == 2; }));
        thread_handle first = open_kept(a.tid());
        thread_handle second = open_kept(b.tid());
        suspend(first);
        suspend(second);
        stage->go.store(true);

        EXPECT_TRUE(a.parks_eventually()) << "round " << round;
        EXPECT_TRUE(b.parks_eventually()) << "round " << round;
        EXPECT_EQ(stage->released.load(), 0) << "round " << round;
        resume(first);
        resume(second);
        ASSERT_TRUE(eventually([&] { return stage->released.load() == 2; }));
    }
}

// A call nested in the holder's own, as a signal handler's on the holder's
// thread makes it, finds the lock held by that thread and takes nothing;
// also while other threads wait for the lock, which marks it contended.
TEST_F(layer_test, ANestedTakeIsRefusedWhileOtherThreadsWaitForTheLock) {
    struct stages {
        std::atomic<bool> holding{false};
        std::atomic<bool> nest{false};
        std::atomic<bool> nested_returned{false};
        std::atomic<bool> nested_took{true};
        std::atomic<bool> waiter_took{false};
    };
    auto stage = std::make_shared<stages>();
    test_thread& holder = start_thread([stage](test_thread& self) {
        EXPECT_TRUE(platform::lock_pair());
        stage->holding.store(true);
        while (!stage->nest.load()) {
            self.step();
        }
        stage->nested_took.store(platform::lock_pair());
        stage->nested_returned.store(true);
        platform::unlock_pair();
        test_thread::spin(self);
    });
    ASSERT_TRUE(eventually([&] { return stage->holding.load(); }));
    test_thread& waiter = start_thread([stage](test_thread& self) {
        stage->waiter_took.store(platform::lock_pair());
        platform::unlock_pair();
        test_thread::spin(self);
    });
    // Asleep on the lock's word, which lies in the program as park words do.
    ASSERT_TRUE(waiter.parks_eventually()) << "the other thread never waited for the lock";

    stage->nest.store(true);
    const bool returned = eventually([&] { return stage->nested_returned.load(); });
    EXPECT_TRUE(returned) << "the holder waits for the lock it holds";
    EXPECT_FALSE(stage->nested_took.load());
    EXPECT_TRUE(eventually([&] { return stage->waiter_took.load(); }));
    if (!returned) {
        holder.abandon();  // both wait for good
        waiter.abandon();
    }
}

// A raw clone of the holder runs with the holder's pthread_self, which the
// lock names its holder by. A park that reaches the clone is not put off as
// though the clone held the lock: the holder's wait for it ends with the
// clone parked, before the holder lets go.
TEST_F(layer_test, AParkReachingARawCloneOfTheHolderIsTakenInsideTheHold) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps each thread's state in thread-local storage, which a "
                    "raw clone shares with its creator";
#endif
    const raw_clone clone_of_this;
    ASSERT_GT(clone_of_this.tid(), 0) << std::strerror(errno);
    thread_handle handle = open_kept(clone_of_this.tid());
    ASSERT_NE(handle, nullptr);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(platform::lock_pair());
        platform::suspend_thread(handle);
        platform::await_suspension(handle);
        const std::uint32_t now = static_cast<layer::thread_record*>(handle)->park.load();
        platform::unlock_pair();
        EXPECT_EQ(layer::park_word::state(now), layer::park_word::parked)
            << "round " << round << ": its park was put off as the holder's";
        resume(handle);
        const std::uint64_t before = clone_of_this.steps();
        EXPECT_TRUE(eventually([&] { return clone_of_this.steps() != before; })) << round;
    }
}

TEST_F(layer_test, AForkedChildLeavesTheParentsThreadsAlone) {
    const test_thread& t = start_thread();
    thread_handle handle = open_kept(t.tid());
    ASSERT_NE(handle, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherited the handle, for a thread it does not have.
        suspend(handle);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(t.moves_eventually());
    EXPECT_FALSE(t.parked());
    // And the parent's own use of it is unaffected.
    suspend(handle);
    EXPECT_TRUE(t.parks_eventually());
    resume(handle);
    EXPECT_TRUE(t.moves_eventually());
}

}  // namespace
}  // namespace velmar_linux
