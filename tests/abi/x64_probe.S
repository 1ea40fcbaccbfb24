/*
 * A host's side of a Microsoft x64 call, written out by hand so that nothing
 * a compiler assumes about the callee hides a fault in it.
 *
 * unsigned x64_probe(const void* fn, const uint64_t* arg_bits, int arg_count,
 *                    uint64_t* result_bits)
 *
 * Up to two double arguments go in XMM0 and XMM1, moved there as raw bits
 * (movq), so they reach the callee exactly as given, signalling NaNs and
 * subnormals included. Every other argument register holds junk, so a callee
 * that reads its arguments from anywhere else answers wrongly. The callee gets
 * what the convention promises and nothing more: RSP 16-byte aligned at the
 * call and 32 bytes of home space above the return address (filled with
 * junk); the probe's own frame begins right above them, with canaries.
 * Returns the failed checks as a mask; the bits are the ones x64_probe.h
 * names.
 *
 * The state that the checks need after the call is kept in static storage,
 * since a faulty callee may leave RSP anywhere. So only one call at a time.
 * The probe's own frame is fixed and described to the unwinder, so that an
 * exception raised in the callee is dispatched through it normally.
 */

#define FAIL_STACK_POINTER 0x0000001
#define FAIL_RBX 0x0000002
#define FAIL_RBP 0x0000004
#define FAIL_RDI 0x0000008
#define FAIL_RSI 0x0000010
#define FAIL_R12 0x0000020
#define FAIL_R13 0x0000040
#define FAIL_R14 0x0000080
#define FAIL_R15 0x0000100
#define FAIL_XMM6 0x0000200 /* XMM6 to XMM15: one bit each, upwards */
#define FAIL_CALLER_FRAME 0x0080000
#define FAIL_NO_RESULT 0x0100000
#define FAIL_X87_STACK 0x0200000
#define FAIL_X87_EXCEPTION 0x0400000
#define FAIL_X87_CONTROL_WORD 0x0800000
#define FAIL_MXCSR 0x1000000
#define FAIL_DIRECTION_FLAG 0x2000000

/* Distinct per register, so that a callee swapping two of them is caught. */
#define SENTINEL_RBX 0x3B3B3B3B3B3B3B3B
#define SENTINEL_RBP 0xB9B9B9B9B9B9B9B9
#define SENTINEL_RDI 0xD1D1D1D1D1D1D1D1
#define SENTINEL_RSI 0x5151515151515151
#define SENTINEL_R12 0x1212121212121212
#define SENTINEL_R13 0x1313131313131313
#define SENTINEL_R14 0x1414141414141414
#define SENTINEL_R15 0x1515151515151515
/* XMM0 before a call without arguments: still there afterwards means the
   callee answered somewhere else. A NaN that no export returns. */
#define SENTINEL_XMM0 0x7FF4DEADDEADDEAD
/* In the registers and slots the callee may use but must not read from. */
#define JUNK 0x6A756E6B6A756E6B
#define CANARY 0xCA4A12E5CA4A12E5

#define HOME_SPACE 32
#define CANARY_SLOTS 4
#define CANARIES HOME_SPACE
#define SAVED_XMM (HOME_SPACE + 8 * CANARY_SLOTS)
/* RSP is 8 past a 16-byte boundary at entry, and again after eight pushes,
   so a frame of 16n + 8 bytes aligns it for the call. */
#define FRAME (SAVED_XMM + 16 * 10 + 8)

#define X87_EXCEPTION_BITS 0x3F
#define X87_TAGS_ALL_EMPTY 0xFFFF
#define X87_ENV_TAG_WORD 8
#define EFLAGS_DIRECTION 0x400

        .bss
        .balign 8
callee:         .space 8
result_ptr:     .space 8
call_rsp:       .space 8
arg_count:      .space 4
failures:       .space 4
entry_mxcsr:    .space 4
scratch:        .space 4
x87_env:        .space 28
entry_cw:       .space 2
entry_sw:       .space 2

        .section .rdata,"dr"
        .balign 16
/* XMM6 to XMM15, both halves distinct, so that a callee keeping only the
   low 64 bits of a register, or swapping two, is caught. */
xmm_sentinels:
        .irp n, 6,7,8,9,10,11,12,13,14,15
        .quad   0xC0DE5E7E00000000 + \n
        .quad   0xF00D5E7E00000000 + \n
        .endr

.macro CHECK_GPR reg, sentinel, bit
        movabsq $\sentinel, %rax
        cmpq    %rax, %\reg
        je      1f
        orl     $\bit, failures(%rip)
1:
.endm

        .text
        .balign 16
        .globl  x64_probe
        .def    x64_probe; .scl 2; .type 32; .endef
        .seh_proc x64_probe
x64_probe:
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rbx
        .seh_pushreg %rbx
        pushq   %rdi
        .seh_pushreg %rdi
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %r12
        .seh_pushreg %r12
        pushq   %r13
        .seh_pushreg %r13
        pushq   %r14
        .seh_pushreg %r14
        pushq   %r15
        .seh_pushreg %r15
        subq    $FRAME, %rsp
        .seh_stackalloc FRAME
        .irp n, 6,7,8,9,10,11,12,13,14,15
        movaps  %xmm\n, SAVED_XMM + 16 * (\n - 6)(%rsp)
        .seh_savexmm %xmm\n, SAVED_XMM + 16 * (\n - 6)
        .endr
        .seh_endprologue

        movq    %rcx, callee(%rip)
        movq    %r9, result_ptr(%rip)
        movl    %r8d, arg_count(%rip)
        movl    $0, failures(%rip)
        fnstcw  entry_cw(%rip)
        fnstsw  entry_sw(%rip)
        stmxcsr entry_mxcsr(%rip)

        movabsq $JUNK, %rax
        .irp slot, 0,1,2,3
        movq    %rax, 8 * \slot(%rsp)
        .endr
        movabsq $CANARY, %rax
        .irp slot, 0,1,2,3
        movq    %rax, CANARIES + 8 * \slot(%rsp)
        .endr

        movabsq $JUNK, %rax
        movq    %rax, %xmm1
        .irp n, 2,3,4,5
        movq    %rax, %xmm\n
        .endr
        movabsq $SENTINEL_XMM0, %rax
        movq    %rax, %xmm0
        cmpl    $1, %r8d
        jl      1f
        movq    (%rdx), %xmm0
        cmpl    $2, %r8d
        jl      1f
        movq    8(%rdx), %xmm1
1:
        .irp n, 6,7,8,9,10,11,12,13,14,15
        movdqa  xmm_sentinels + 16 * (\n - 6)(%rip), %xmm\n
        .endr
        movabsq $SENTINEL_RBX, %rbx
        movabsq $SENTINEL_RBP, %rbp
        movabsq $SENTINEL_RDI, %rdi
        movabsq $SENTINEL_RSI, %rsi
        movabsq $SENTINEL_R12, %r12
        movabsq $SENTINEL_R13, %r13
        movabsq $SENTINEL_R14, %r14
        movabsq $SENTINEL_R15, %r15
        movabsq $JUNK, %rax
        movq    %rax, %rcx
        movq    %rax, %rdx
        movq    %rax, %r8
        movq    %rax, %r9
        movq    %rax, %r10
        movq    %rax, %r11
        cld
        movq    %rsp, call_rsp(%rip)
        call    *callee(%rip)

        /* The callee returns with RSP where the call left it. */
        cmpq    call_rsp(%rip), %rsp
        je      1f
        orl     $FAIL_STACK_POINTER, failures(%rip)
1:      movq    call_rsp(%rip), %rsp
        CHECK_GPR rbx, SENTINEL_RBX, FAIL_RBX
        CHECK_GPR rbp, SENTINEL_RBP, FAIL_RBP
        CHECK_GPR rdi, SENTINEL_RDI, FAIL_RDI
        CHECK_GPR rsi, SENTINEL_RSI, FAIL_RSI
        CHECK_GPR r12, SENTINEL_R12, FAIL_R12
        CHECK_GPR r13, SENTINEL_R13, FAIL_R13
        CHECK_GPR r14, SENTINEL_R14, FAIL_R14
        CHECK_GPR r15, SENTINEL_R15, FAIL_R15

        /* The result, as bits. Without arguments XMM0 held the sentinel: if
           it still does, the callee answered somewhere else. */
        movq    %xmm0, %rax
        cmpl    $0, arg_count(%rip)
        jne     2f
        movabsq $SENTINEL_XMM0, %rcx
        cmpq    %rcx, %rax
        jne     2f
        orl     $FAIL_NO_RESULT, failures(%rip)
        jmp     3f
2:      movq    result_ptr(%rip), %rcx
        movq    %rax, (%rcx)
3:
        /* Integer compares on all 128 bits: nothing here sets an MXCSR flag. */
        .irp n, 6,7,8,9,10,11,12,13,14,15
        pcmpeqb xmm_sentinels + 16 * (\n - 6)(%rip), %xmm\n
        pmovmskb %xmm\n, %eax
        cmpl    $0xFFFF, %eax
        je      1f
        orl     $(FAIL_XMM6 << (\n - 6)), failures(%rip)
1:
        .endr

        /* Above the home space lies the caller's frame. */
        movabsq $CANARY, %rax
        .irp slot, 0,1,2,3
        cmpq    %rax, CANARIES + 8 * \slot(%rsp)
        je      1f
        orl     $FAIL_CALLER_FRAME, failures(%rip)
1:
        .endr

        pushfq
        popq    %rax
        testl   $EFLAGS_DIRECTION, %eax
        jz      1f
        orl     $FAIL_DIRECTION_FLAG, failures(%rip)
        cld

        /* Only no-wait x87 instructions until a flag that the callee raised is
           cleared: were that exception unmasked, the next waiting instruction
           would trap here instead of being reported. */
1:      fnstsw  %ax
        movzwl  entry_sw(%rip), %ecx
        notl    %ecx
        andl    %ecx, %eax
        testl   $X87_EXCEPTION_BITS, %eax
        jz      1f
        orl     $FAIL_X87_EXCEPTION, failures(%rip)
        fnclex
1:      fnstcw  scratch(%rip)
        movw    scratch(%rip), %ax
        cmpw    entry_cw(%rip), %ax
        je      1f
        orl     $FAIL_X87_CONTROL_WORD, failures(%rip)
        /* Nothing of the x87 stack is used on x64: it must be empty. */
1:      fnstenv x87_env(%rip)
        cmpw    $X87_TAGS_ALL_EMPTY, x87_env + X87_ENV_TAG_WORD(%rip)
        je      1f
        orl     $FAIL_X87_STACK, failures(%rip)
        fninit
        /* fnstenv masked every x87 exception; the host's control comes back. */
1:      fnclex
        fldcw   entry_cw(%rip)
        stmxcsr scratch(%rip)
        movl    scratch(%rip), %eax
        cmpl    entry_mxcsr(%rip), %eax
        je      1f
        orl     $FAIL_MXCSR, failures(%rip)
        ldmxcsr entry_mxcsr(%rip)

1:
        .irp n, 6,7,8,9,10,11,12,13,14,15
        movaps  SAVED_XMM + 16 * (\n - 6)(%rsp), %xmm\n
        .endr
        movl    failures(%rip), %eax
        addq    $FRAME, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rsi
        popq    %rdi
        popq    %rbx
        popq    %rbp
        ret
        .seh_endproc

/*
 * Callees that each break the convention in one way, to show that the probe
 * notices. Each returns 1.0 in XMM0 unless its fault is about the result.
 * All are leaf functions that leave RSP alone until they return, so they need
 * no unwind data.
 */

        .section .rdata,"dr"
        .balign 8
one:            .double 1.0
minus_one:      .double -1.0

        .text

.macro FAULT name
        .balign 16
        .globl  probe_fault_\name
        .def    probe_fault_\name; .scl 2; .type 32; .endef
probe_fault_\name:
.endm

        /* As a callee-cleanup convention would. */
        FAULT removes_stack_bytes
        movsd   one(%rip), %xmm0
        ret     $8

        .irp reg, rbx,rbp,rdi,rsi,r12,r13,r14,r15
        FAULT clobbers_\reg
        movsd   one(%rip), %xmm0
        xorl    %eax, %eax
        movq    %rax, %\reg
        ret
        .endr

        .irp n, 6,7,8,9,10,11,12,13,14,15
        FAULT clobbers_xmm\n
        movsd   one(%rip), %xmm0
        pxor    %xmm\n, %xmm\n
        ret
        .endr

        /* Keeps the low half, so only a 128-bit comparison notices. */
        FAULT clobbers_xmm15_high_half
        movsd   one(%rip), %xmm0
        movlhps %xmm0, %xmm15
        ret

        /* The first slot above the 32 bytes of home space (the return address
           is at 0(%rsp), the home space from 8 to 40). */
        FAULT writes_beyond_home_space
        movsd   one(%rip), %xmm0
        movq    $0, 40(%rsp)
        ret

        FAULT returns_in_rax
        movl    $1, %eax
        ret

        FAULT returns_in_st0
        fld1
        ret

        /* sqrt(-1): invalid operation, in either unit. */
        FAULT raises_sse_invalid
        movsd   minus_one(%rip), %xmm1
        sqrtsd  %xmm1, %xmm1
        movsd   one(%rip), %xmm0
        ret

        /* The invalid-operation flag set and left pending, as an x87
           instruction raising it leaves it; no waiting x87 instruction may
           follow, or an unmasked exception would trap here rather than in
           the caller. The home space holds the x87 environment (28 bytes):
           x64 has no red zone below RSP. */
        FAULT raises_x87_invalid
        fnstenv 8(%rsp)
        orw     $0x0001, 8 + 4(%rsp)
        fldenv  8(%rsp)
        movsd   one(%rip), %xmm0
        ret

        FAULT changes_x87_rounding
        fnstcw  8(%rsp)
        xorw    $0x0C00, 8(%rsp)
        fldcw   8(%rsp)
        movsd   one(%rip), %xmm0
        ret

        FAULT changes_mxcsr_rounding
        stmxcsr 8(%rsp)
        xorl    $0x6000, 8(%rsp)
        ldmxcsr 8(%rsp)
        movsd   one(%rip), %xmm0
        ret

        FAULT sets_direction_flag
        std
        movsd   one(%rip), %xmm0
        ret

        /* Reads the first argument from where a double does not go. */
        FAULT takes_argument_from_integer_register
        movq    %rcx, %xmm0
        ret

/* Sound callees, to show where the probe puts the arguments, what it gives
   the callee, and that it reports nothing when nothing is wrong. */

.macro REFERENCE name
        .balign 16
        .globl  probe_reference_\name
        .def    probe_reference_\name; .scl 2; .type 32; .endef
probe_reference_\name:
.endm

        REFERENCE first_argument
        ret

        REFERENCE second_argument
        movapd  %xmm1, %xmm0
        ret

        /* RSP at the call, as the result's bits: 16-byte aligned. */
        REFERENCE stack_at_call
        leaq    8(%rsp), %rax
        movq    %rax, %xmm0
        ret

        /* The home space is the callee's to write, all 32 bytes of it; so are
           the volatile registers. */
        REFERENCE uses_volatiles
        movq    %rcx, 8(%rsp)
        movq    %rdx, 16(%rsp)
        movq    %r8, 24(%rsp)
        movq    %r9, 32(%rsp)
        xorl    %eax, %eax
        movq    %rax, %rcx
        movq    %rax, %rdx
        movq    %rax, %r8
        movq    %rax, %r9
        movq    %rax, %r10
        movq    %rax, %r11
        .irp n, 1,2,3,4,5
        pxor    %xmm\n, %xmm\n
        .endr
        movsd   one(%rip), %xmm0
        ret
