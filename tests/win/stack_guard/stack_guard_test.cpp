// Velmar.dll's stack protector: the guard that the real DLL seeds when the
// loader attaches it, and the failure routine, which ends the process at
// once, running no handler (in stack_overrun.cpp, which links the same
// routine).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exports/stack_guard.h"

namespace {

constexpr DWORD status_stack_buffer_overrun = 0xC0000409;

DWORD exit_code_of(const std::string& command_line) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string command = command_line;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) == FALSE) {
        ADD_FAILURE() << "cannot start " << command_line << ": error " << GetLastError();
        return 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(StackGuard, AnOverrunEndsTheProcessAtOnceAndNothingElseDoes) {
    struct run {
        const char* arguments;
        DWORD expected_exit_code;
    };
    for (const run& each : {run{"", 0}, run{" overrun", status_stack_buffer_overrun}}) {
        EXPECT_EQ(exit_code_of(std::string("velmar_stack_overrun.exe") + each.arguments),
                  each.expected_exit_code)
            << "arguments '" << each.arguments << "'";
    }
}

const auto unseeded = static_cast<std::uintptr_t>(velmar::unseeded_stack_guard);

// Where in the mapped module's writable sections the unseeded guard lies.
std::vector<std::uintptr_t> unseeded_guard_offsets(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    std::vector<std::uintptr_t> offsets;
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) {
            continue;
        }
        for (DWORD at = 0; at + sizeof unseeded <= section->Misc.VirtualSize;
             at += sizeof unseeded) {
            std::uintptr_t word = 0;
            std::memcpy(&word, base + section->VirtualAddress + at, sizeof word);
            if (word == unseeded) {
                offsets.push_back(section->VirtualAddress + at);
            }
        }
    }
    return offsets;
}

std::uintptr_t word_at(HMODULE module, std::uintptr_t offset) {
    std::uintptr_t word = 0;
    std::memcpy(&word, reinterpret_cast<unsigned char*>(module) + offset, sizeof word);
    return word;
}

// Mapped without its entry point running, the DLL holds the unseeded guard
// in one place; each load that does run it finds a value of its own there.
TEST(StackGuard, VelmarDllSeedsItsGuardWhenAttached) {
    HMODULE unattached = LoadLibraryExA("Velmar.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(unattached, nullptr);
    const std::vector<std::uintptr_t> offsets = unseeded_guard_offsets(unattached);
    FreeLibrary(unattached);
    ASSERT_EQ(offsets.size(), 1U) << "the unseeded guard should lie in one place";

    std::vector<std::uintptr_t> seeded;
    for (int load = 0; load < 2; ++load) {
        HMODULE attached = LoadLibraryA("Velmar.dll");
        ASSERT_NE(attached, nullptr);
        seeded.push_back(word_at(attached, offsets[0]));
        FreeLibrary(attached);
        ASSERT_EQ(GetModuleHandleA("Velmar.dll"), nullptr) << "the DLL stayed loaded";
    }
    for (std::uintptr_t guard : seeded) {
        EXPECT_NE(guard, unseeded);
        EXPECT_NE(guard, 0U);
    }
    EXPECT_NE(seeded[0], seeded[1]) << "two loads were given the same guard";
}

}  // namespace
