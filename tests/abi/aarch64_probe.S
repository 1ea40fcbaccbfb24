/*
 * A host's side of an AAPCS64 call, written out by hand so that nothing a
 * compiler assumes about the callee hides a fault in it. Arm64 Windows calls
 * the same way and adds one rule: X18 holds the thread environment block's
 * address, and a callee must leave it as it found it.
 *
 * unsigned aarch64_probe(const void* fn, const uint64_t* arg_bits,
 *                        int arg_count, uint64_t* result_bits)
 *
 * Up to two double arguments go in D0 and D1, loaded there as raw bits (a
 * load into a SIMD register converts nothing), so they reach the callee
 * exactly as given, signalling NaNs and subnormals included. The integer
 * argument registers and every other volatile SIMD register hold junk, so a
 * callee that reads its arguments from anywhere else answers wrongly. SP is
 * 16-byte aligned at the call; the 32 bytes right above it belong to the
 * probe's frame and hold canaries. Returns the failed checks as a mask; the
 * bits are the ones aarch64_probe.h names.
 *
 * The state that the checks need after the call is kept in static storage,
 * since a faulty callee may leave SP anywhere. So only one call at a time.
 */

#define FAIL_STACK_POINTER 0x0000001
#define FAIL_X19 0x0000002 /* X19 to X28: one bit each, upwards */
#define FAIL_X29 0x0000800
#define FAIL_D8 0x0001000 /* D8 to D15: one bit each, upwards */
#define FAIL_CALLER_FRAME 0x0100000
#define FAIL_NO_RESULT 0x0200000
#define FAIL_FPCR 0x0400000
#define FAIL_FPSR 0x0800000
#define FAIL_X18 0x1000000

/* Symbol types and sizes, and the note on the stack, exist in ELF only. */
#ifdef __ELF__
#define FUNCTION_TYPE(name) .type name, %function
#define FUNCTION_SIZE(name) .size name, . - name
#else
#define FUNCTION_TYPE(name)
#define FUNCTION_SIZE(name)
#endif

/* Distinct per register, so that a callee swapping two of them is caught. */
#define SENTINEL_X(n) (0x5E7E000000000000 + (n) * 0x0101010101)
#define SENTINEL_D(n) (0xC0DE5E7E00000000 + (n))
/* D0 before a call without arguments: still there afterwards means the
   callee answered somewhere else. A NaN that no export returns. */
#define SENTINEL_D0 0x7FF4DEADDEADDEAD
/* In the registers the callee may use but must not read from. */
#define JUNK 0x6A756E6B6A756E6B
#define CANARY 0xCA4A12E5CA4A12E5
#define CANARY_BYTES 32

        .bss
        .balign 8
callee:         .space 8
result_ptr:     .space 8
call_sp:        .space 8
entry_fpcr:     .space 8
entry_fpsr:     .space 8
entry_x18:      .space 8
arg_count:      .space 4
failures:       .space 4

/* The address of a static in \reg, PC-relative so that it links anywhere. */
.macro ADDR reg, symbol
        adrp    \reg, \symbol
        add     \reg, \reg, :lo12:\symbol
.endm

/* Records a failed check; uses X9 and X10. */
.macro FAIL bit
        ADDR    x9, failures
        ldr     w10, [x9]
        orr     w10, w10, #\bit
        str     w10, [x9]
.endm

.macro CHECK_X n, bit
        ldr     x9, =SENTINEL_X(\n)
        cmp     x\n, x9
        b.eq    1f
        FAIL    \bit
1:
.endm

.macro CHECK_D n
        fmov    x12, d\n
        ldr     x9, =SENTINEL_D(\n)
        cmp     x12, x9
        b.eq    1f
        FAIL    (FAIL_D8 << (\n - 8))
1:
.endm

        .text
        .balign 16
        .globl  aarch64_probe
        FUNCTION_TYPE(aarch64_probe)
aarch64_probe:
        stp     x29, x30, [sp, #-16]!
        mov     x29, sp
        stp     x19, x20, [sp, #-16]!
        stp     x21, x22, [sp, #-16]!
        stp     x23, x24, [sp, #-16]!
        stp     x25, x26, [sp, #-16]!
        stp     x27, x28, [sp, #-16]!
        stp     d8, d9, [sp, #-16]!
        stp     d10, d11, [sp, #-16]!
        stp     d12, d13, [sp, #-16]!
        stp     d14, d15, [sp, #-16]!
        sub     sp, sp, #CANARY_BYTES

        ADDR    x9, callee
        str     x0, [x9]
        ADDR    x9, result_ptr
        str     x3, [x9]
        ADDR    x9, arg_count
        str     w2, [x9]
        ADDR    x9, failures
        str     wzr, [x9]
        mrs     x10, fpcr
        ADDR    x9, entry_fpcr
        str     x10, [x9]
        mrs     x10, fpsr
        ADDR    x9, entry_fpsr
        str     x10, [x9]

        ldr     x10, =CANARY
        stp     x10, x10, [sp]
        stp     x10, x10, [sp, #16]

        ldr     x10, =JUNK
        .irp n, 1,2,3,4,5,6,7,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        fmov    d\n, x10
        .endr
        ldr     x10, =SENTINEL_D0
        fmov    d0, x10
        cmp     w2, #1
        b.lt    1f
        ldr     d0, [x1]
        cmp     w2, #2
        b.lt    1f
        ldr     d1, [x1, #8]
1:
        .irp n, 8,9,10,11,12,13,14,15
        ldr     x10, =SENTINEL_D(\n)
        fmov    d\n, x10
        .endr
        .irp n, 19,20,21,22,23,24,25,26,27,28,29
        ldr     x\n, =SENTINEL_X(\n)
        .endr

        mov     x11, sp
        ADDR    x9, call_sp
        str     x11, [x9]
        ADDR    x9, callee
        ldr     x16, [x9]
        ADDR    x9, entry_x18
        str     x18, [x9]
        ldr     x0, =JUNK
        .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,17
        mov     x\n, x0
        .endr
        blr     x16

        /* X18 as it was (the platform's register, the probe never sets it);
           put back if not, before anything may need it. */
        ADDR    x9, entry_x18
        ldr     x10, [x9]
        cmp     x18, x10
        b.eq    1f
        mov     x18, x10
        FAIL    FAIL_X18
1:

        /* The callee returns with SP where the call left it. */
        mov     x11, sp
        ADDR    x9, call_sp
        ldr     x12, [x9]
        cmp     x11, x12
        b.eq    1f
        FAIL    FAIL_STACK_POINTER
1:      mov     sp, x12
        CHECK_X 19, (FAIL_X19 << 0)
        CHECK_X 20, (FAIL_X19 << 1)
        CHECK_X 21, (FAIL_X19 << 2)
        CHECK_X 22, (FAIL_X19 << 3)
        CHECK_X 23, (FAIL_X19 << 4)
        CHECK_X 24, (FAIL_X19 << 5)
        CHECK_X 25, (FAIL_X19 << 6)
        CHECK_X 26, (FAIL_X19 << 7)
        CHECK_X 27, (FAIL_X19 << 8)
        CHECK_X 28, (FAIL_X19 << 9)
        CHECK_X 29, FAIL_X29

        /* The result, as bits. Without arguments D0 held the sentinel: if
           it still does, the callee answered somewhere else. */
        fmov    x12, d0
        ADDR    x9, arg_count
        ldr     w10, [x9]
        cbnz    w10, 2f
        ldr     x9, =SENTINEL_D0
        cmp     x12, x9
        b.ne    2f
        FAIL    FAIL_NO_RESULT
        b       3f
2:      ADDR    x9, result_ptr
        ldr     x9, [x9]
        str     x12, [x9]
3:
        /* Only the low 64 bits of V8 to V15 are the callee's to keep. */
        .irp n, 8,9,10,11,12,13,14,15
        CHECK_D \n
        .endr

        /* Right above SP at the call lies the caller's frame. */
        ldr     x12, =CANARY
        .irp offset, 0,8,16,24
        ldr     x13, [sp, #\offset]
        cmp     x13, x12
        b.eq    1f
        FAIL    FAIL_CALLER_FRAME
1:
        .endr

        /* The host's mode and its flags, as they were; put back if not. */
        mrs     x13, fpcr
        ADDR    x9, entry_fpcr
        ldr     x14, [x9]
        cmp     x13, x14
        b.eq    1f
        FAIL    FAIL_FPCR
        msr     fpcr, x14
1:      mrs     x13, fpsr
        ADDR    x9, entry_fpsr
        ldr     x14, [x9]
        cmp     x13, x14
        b.eq    1f
        FAIL    FAIL_FPSR
        msr     fpsr, x14
1:
        ADDR    x9, failures
        ldr     w0, [x9]
        add     sp, sp, #CANARY_BYTES
        ldp     d14, d15, [sp], #16
        ldp     d12, d13, [sp], #16
        ldp     d10, d11, [sp], #16
        ldp     d8, d9, [sp], #16
        ldp     x27, x28, [sp], #16
        ldp     x25, x26, [sp], #16
        ldp     x23, x24, [sp], #16
        ldp     x21, x22, [sp], #16
        ldp     x19, x20, [sp], #16
        ldp     x29, x30, [sp], #16
        ret
        FUNCTION_SIZE(aarch64_probe)
        .ltorg

/* Callees that each break one rule, and sound ones, for the probe's own
   tests. */
.macro CALLEE name
        .balign 4
        .globl  \name
        FUNCTION_TYPE(\name)
\name:
.endm

        CALLEE probe_fault_removes_stack_bytes
        add     sp, sp, #16
        ret

        .irp n, 19,20,21,22,23,24,25,26,27,28,29
        CALLEE probe_fault_clobbers_x\n
        mov     x\n, #0
        ret
        .endr

        .irp n, 8,9,10,11,12,13,14,15
        CALLEE probe_fault_clobbers_d\n
        fmov    d\n, xzr
        ret
        .endr

        CALLEE probe_fault_clobbers_x18
        mov     x18, #0
        ret

        CALLEE probe_fault_writes_caller_frame
        str     xzr, [sp, #8]
        ret

        CALLEE probe_fault_returns_in_x0
        ldr     x0, =0x3FF0000000000000
        ret

        /* Converting a NaN to an integer raises invalid operation. */
        CALLEE probe_fault_raises_invalid
        ldr     x9, =0x7FF8000000000000
        fmov    d2, x9
        fcvtzs  x9, d2
        fmov    d0, #1.0
        ret

        CALLEE probe_fault_changes_rounding
        mrs     x9, fpcr
        orr     x9, x9, #0xC00000
        msr     fpcr, x9
        ret

        CALLEE probe_fault_clears_flags
        msr     fpsr, xzr
        ret

        /* Takes two doubles but answers with the bits of X0. */
        CALLEE probe_fault_takes_argument_from_integer_register
        fmov    d0, x0
        ret

        CALLEE probe_reference_first_argument
        ret

        CALLEE probe_reference_second_argument
        fmov    d0, d1
        ret

        CALLEE probe_reference_stack_at_call
        mov     x9, sp
        fmov    d0, x9
        ret

        /* Everything a callee may change: the volatile registers, the high
           halves of V8 to V15, its own frame below SP. */
        CALLEE probe_reference_uses_volatiles
        stp     x29, x30, [sp, #-32]!
        ldr     x9, =JUNK
        .irp n, 0,1,2,3,4,5,6,7,8,10,11,12,13,14,15,16,17
        mov     x\n, x9
        .endr
        .irp n, 0,1,2,3,4,5,6,7,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        dup     v\n\().2d, x9
        .endr
        .irp n, 8,9,10,11,12,13,14,15
        mov     v\n\().d[1], x9
        .endr
        stp     x9, x9, [sp, #16]
        ldp     x29, x30, [sp], #32
        fmov    d0, #1.0
        ret
        .ltorg

#ifdef __ELF__
        .section .note.GNU-stack,"",%progbits
#endif
