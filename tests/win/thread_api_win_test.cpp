// The Windows thread layer on its own, checked on the handles it returns:
// what reached kernel32, which the unit tests' recording fake cannot see (it
// records what the controller asked for). Granted access is read back from
// the handle itself, the inherit flag from GetHandleInformation, and the
// OpenThread calls themselves through a stand-in put in the program's import
// table.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/thread_api.h"
#include "tests/support/suspend_only_security.h"
#include "tests/support/waiting_thread.h"

namespace velmar::platform {
namespace {

using velmar_tests::suspend_only_security;
using velmar_tests::waiting_thread;

constexpr DWORD suspend_and_wait_access =
    THREAD_TERMINATE | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT;
constexpr DWORD suspend_only_access = THREAD_TERMINATE | THREAD_SUSPEND_RESUME;

// The access the handle carries, as the kernel granted it; 0 when it cannot
// be read. (Some rights bring others along, query information its limited
// form for one; the masks asked for below bring none.)
ACCESS_MASK granted_access(HANDLE handle) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG length = 0;
    const NTSTATUS status =
        NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length);
    return status == 0 ? info.GrantedAccess : 0;
}

// The pair's handles carry terminate, suspend/resume and the reading of the
// context that waits for a suspension, nothing more, and a child process never
// inherits them.
TEST(thread_layer, HandleCarriesThePairAccessAndIsNotInherited) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());

    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(granted_access(thread), static_cast<ACCESS_MASK>(suspend_and_wait_access));
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(thread, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);
    close_thread(thread);
}

// A thread whose security grants suspend and resume but not its context is
// opened with what it grants, as it was before the layer asked for more, and
// is suspended and resumed through that handle; the wait that the handle may
// not ask for returns at once and changes nothing.
TEST(thread_layer, ThreadThatWithholdsItsContextIsStillOpenedToSuspend) {
    suspend_only_security security;
    ASSERT_TRUE(security.made()) << GetLastError();
    const waiting_thread worker(security.attributes());
    ASSERT_TRUE(worker.started());
    HANDLE probe = OpenThread(THREAD_GET_CONTEXT, FALSE, worker.id());
    if (probe != nullptr) {
        CloseHandle(probe);
        GTEST_SKIP() << "this system opens the thread for its context despite the thread's "
                        "security (an enabled debug privilege does), so the fallback cannot "
                        "happen here; OpenRetriesOnlyARefusalOfTheRicherAccess shows it";
    }

    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr) << "a thread that can be suspended must still be opened";
    EXPECT_EQ(granted_access(thread), static_cast<ACCESS_MASK>(suspend_only_access));
    suspend_thread(thread);
    await_suspension(thread);
    EXPECT_EQ(worker.suspend_count(), 1U);
    resume_thread(thread);
    EXPECT_EQ(worker.suspend_count(), 0U);
    close_thread(thread);
}

// Waiting for a thread that ended, or for no handle, returns.
TEST(thread_layer, AwaitingAnEndedThreadOrNoHandleReturns) {
    thread_handle ended = nullptr;
    {
        const waiting_thread worker;
        ASSERT_TRUE(worker.started());
        ended = open_thread(worker.id());
        ASSERT_NE(ended, nullptr);
    }
    suspend_thread(ended);
    await_suspension(ended);
    await_suspension(nullptr);
    close_thread(ended);
}

struct open_call {
    DWORD access;
    BOOL inherit;
    DWORD id;
    bool operator==(const open_call&) const = default;
};

void PrintTo(const open_call& call, std::ostream* out) {
    *out << "OpenThread(0x" << std::hex << call.access << std::dec << ", " << call.inherit << ", "
         << call.id << ")";
}

// The slot of this program's import table through which its code, the layer
// included, calls a function of kernel32; null when there is none.
FARPROC* kernel32_import_slot(const char* function) {
    auto* const image = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const auto* module =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
         module->Name != 0; ++module) {
        if (lstrcmpiA(reinterpret_cast<const char*>(image + module->Name), "kernel32.dll") != 0) {
            continue;
        }
        const auto* name =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(image + module->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(image + module->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
                continue;
            }
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
                return reinterpret_cast<FARPROC*>(&slot->u1.Function);
            }
        }
    }
    return nullptr;
}

using open_thread_fn = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
// Function pointers change type through void (*)(), which the compiler takes
// as the generic one.

// Stands in for OpenThread while it lives: records each call, and fails a call
// for the richer or the suspend-only access with the error it is given (0:
// the call goes on to the real OpenThread).
class open_thread_stand_in {
  public:
    open_thread_stand_in(DWORD richer_error, DWORD suspend_only_error)
        : slot_(kernel32_import_slot("OpenThread")) {
        richer_error_ = richer_error;
        suspend_only_error_ = suspend_only_error;
        calls_.clear();
        if (slot_ != nullptr) {
            real_ = reinterpret_cast<open_thread_fn>(reinterpret_cast<void (*)()>(*slot_));
            replace(reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&open)));
        }
    }
    ~open_thread_stand_in() {
        if (slot_ != nullptr) {
            replace(reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(real_)));
        }
    }
    open_thread_stand_in(const open_thread_stand_in&) = delete;
    open_thread_stand_in& operator=(const open_thread_stand_in&) = delete;
    open_thread_stand_in(open_thread_stand_in&&) = delete;
    open_thread_stand_in& operator=(open_thread_stand_in&&) = delete;

    [[nodiscard]] bool in_place() const { return slot_ != nullptr; }
    [[nodiscard]] static const std::vector<open_call>& calls() { return calls_; }

  private:
    static HANDLE WINAPI open(DWORD access, BOOL inherit, DWORD id) {
        calls_.push_back({access, inherit, id});
        const DWORD error = access == suspend_and_wait_access ? richer_error_ : suspend_only_error_;
        if (error != 0) {
            SetLastError(error);
            return nullptr;
        }
        return real_(access, inherit, id);
    }

    void replace(FARPROC function) {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        *slot_ = function;
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    }

    FARPROC* slot_;
    static inline open_thread_fn real_ = nullptr;
    static inline DWORD richer_error_ = 0;
    static inline DWORD suspend_only_error_ = 0;
    static inline std::vector<open_call> calls_;
};

// The refusals as the table below names them.
constexpr DWORD access_denied = ERROR_ACCESS_DENIED;
constexpr DWORD no_such_object = ERROR_INVALID_PARAMETER;

struct open_case {
    const char* name;
    bool of_no_thread;  // identifier 0, which the real OpenThread refuses itself
    DWORD richer_error;
    DWORD suspend_only_error;
    std::vector<DWORD> accesses_asked;
    DWORD granted;  // 0: no handle
};

void PrintTo(const open_case& c, std::ostream* out) {
    *out << c.name;
}

class open_retry_test : public ::testing::TestWithParam<open_case> {};

// Only a refusal of the richer access (ERROR_ACCESS_DENIED) is tried again, with
// the suspend-only access; an identifier that names no thread is tried once.
TEST_P(open_retry_test, OpenRetriesOnlyARefusalOfTheRicherAccess) {
    const open_case& c = GetParam();
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    const DWORD id = c.of_no_thread ? 0 : worker.id();

    thread_handle thread = nullptr;
    std::vector<open_call> calls;
    {
        const open_thread_stand_in stand_in(c.richer_error, c.suspend_only_error);
        ASSERT_TRUE(stand_in.in_place()) << "no OpenThread in the program's import table";
        thread = open_thread(id);
        calls = open_thread_stand_in::calls();
    }
    std::vector<open_call> expected;
    for (const DWORD access : c.accesses_asked) {
        expected.push_back({access, FALSE, id});
    }
    EXPECT_EQ(calls, expected);
    if (c.granted == 0) {
        EXPECT_EQ(thread, nullptr);
    } else {
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(granted_access(thread), static_cast<ACCESS_MASK>(c.granted));
    }
    close_thread(thread);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAnswer, open_retry_test,
    ::testing::Values(
        open_case{"granted", false, 0, 0, {suspend_and_wait_access}, suspend_and_wait_access},
        open_case{"richer_refused",
                  false,
                  access_denied,
                  0,
                  {suspend_and_wait_access, suspend_only_access},
                  suspend_only_access},
        open_case{"both_refused",
                  false,
                  access_denied,
                  access_denied,
                  {suspend_and_wait_access, suspend_only_access},
                  0},
        open_case{"no_such_thread", true, 0, 0, {suspend_and_wait_access}, 0},
        open_case{"other_error", false, no_such_object, 0, {suspend_and_wait_access}, 0}),
    [](const ::testing::TestParamInfo<open_case>& info) { return std::string(info.param.name); });

TEST(thread_layer, ThreadOfIdentifierZeroCannotBeOpened) {
    EXPECT_EQ(open_thread(0), nullptr);
}

// The handle is gone afterwards; a null one is ignored.
TEST(thread_layer, CloseThreadReleasesTheHandle) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(thread, &flags));

    close_thread(thread);
    EXPECT_FALSE(GetHandleInformation(thread, &flags)) << "the handle is still open";
    close_thread(nullptr);
}

TEST(thread_layer, HandleSuspendsAndResumesTheThreadAndNullIsAbsorbed) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr);

    suspend_thread(thread);
    EXPECT_EQ(worker.suspend_count(), 1U);
    suspend_thread(nullptr);
    resume_thread(nullptr);
    resume_thread(thread);
    EXPECT_EQ(worker.suspend_count(), 0U);
    close_thread(thread);
}

TEST(thread_layer, CallingThreadIsNamedWhateverItsLowTwoBits) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    const thread_id own = GetCurrentThreadId();
    for (thread_id low_bits = 0; low_bits < 4; ++low_bits) {
        EXPECT_TRUE(names_calling_thread(nullptr, (own & ~3U) | low_bits)) << low_bits;
    }
    EXPECT_FALSE(names_calling_thread(nullptr, own + 4));
    EXPECT_FALSE(names_calling_thread(nullptr, worker.id()));
    EXPECT_EQ(current_process_id(), GetCurrentProcessId());
}

}  // namespace
}  // namespace velmar::platform
