// Security for a thread of a Windows test that lets anyone open it to suspend,
// resume, terminate or wait for it, and for nothing else (reading its context
// included). The thread's creator keeps its own full-access handle.
#ifndef VELMAR_TESTS_SUPPORT_SUSPEND_ONLY_SECURITY_H
#define VELMAR_TESTS_SUPPORT_SUSPEND_ONLY_SECURITY_H

#include <windows.h>

#include <sddl.h>

namespace velmar_tests {

class suspend_only_security {
  public:
    suspend_only_security() {
        // One access-allowed ACE for Everyone ("WD"), so the list grants
        // exactly these rights to every caller.
        static_assert(granted == 0x100003);
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
                "D:(A;;0x100003;;;WD)", SDDL_REVISION_1, &descriptor_, nullptr) == FALSE) {
            descriptor_ = nullptr;
        }
        attributes_.lpSecurityDescriptor = descriptor_;
    }
    ~suspend_only_security() { LocalFree(descriptor_); }
    suspend_only_security(const suspend_only_security&) = delete;
    suspend_only_security& operator=(const suspend_only_security&) = delete;
    suspend_only_security(suspend_only_security&&) = delete;
    suspend_only_security& operator=(suspend_only_security&&) = delete;

    [[nodiscard]] bool made() const { return descriptor_ != nullptr; }
    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

    // SYNCHRONIZE spelled out, since the header's macro carries a lower-case
    // suffix that the lint refuses.
    static constexpr DWORD synchronize_access = 0x00100000;
    static constexpr DWORD granted = THREAD_SUSPEND_RESUME | THREAD_TERMINATE | synchronize_access;

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace velmar_tests

#endif  // VELMAR_TESTS_SUPPORT_SUSPEND_ONLY_SECURITY_H
