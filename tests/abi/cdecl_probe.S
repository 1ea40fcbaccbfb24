/*
 * A host's side of a 32-bit cdecl call, written out by hand so that nothing a
 * compiler assumes about the callee hides a fault in it.
 *
 * int cdecl_probe(const void* fn, const uint64_t* arg_bits, int arg_count,
 *                 uint64_t* result_bits)
 *
 * The arguments are pushed as raw 32-bit words straight from memory, so their
 * bits reach the callee exactly as given, signalling NaNs and subnormals
 * included. Returns the failed checks as a mask; the bits are the ones that
 * cdecl_probe.h names.
 *
 * The probe keeps its state in static storage: after a faulty callee neither
 * ESP nor EBP can be trusted to find a frame. So only one call at a time.
 */

#define SYMBOL_PASTE(prefix, name) prefix##name
#define SYMBOL_EXPAND(prefix, name) SYMBOL_PASTE(prefix, name)
#define SYMBOL(name) SYMBOL_EXPAND(__USER_LABEL_PREFIX__, name)

#define FAIL_STACK_POINTER 0x001
#define FAIL_EBX 0x002
#define FAIL_ESI 0x004
#define FAIL_EDI 0x008
#define FAIL_EBP 0x010
#define FAIL_NO_RESULT 0x020
#define FAIL_X87_STACK 0x040
#define FAIL_X87_EXCEPTION 0x080
#define FAIL_X87_CONTROL_WORD 0x100
#define FAIL_MXCSR 0x200
#define FAIL_DIRECTION_FLAG 0x400

/* Distinct per register, so that a callee swapping two of them is caught. */
#define SENTINEL_EBX 0x3B3B3B3B
#define SENTINEL_ESI 0x51515151
#define SENTINEL_EDI 0xD1D1D1D1
#define SENTINEL_EBP 0xB9B9B9B9

#define X87_EXCEPTION_BITS 0x3F
#define X87_TAGS_ALL_EMPTY 0xFFFF
#define X87_ENV_TAG_WORD 8
#define FXAM_CLASS_BITS 0x4500 /* C3, C2, C0 */
#define FXAM_CLASS_EMPTY 0x4100
#define EFLAGS_DIRECTION 0x400

        .bss
        .balign 4
frame_esp:      .space 4
callee:         .space 4
result_ptr:     .space 4
call_esp:       .space 4
failures:       .space 4
entry_mxcsr:    .space 4
scratch:        .space 4
x87_env:        .space 28
entry_cw:       .space 2
masked_cw:      .space 2
entry_sw:       .space 2

        .text
        .balign 16
        .globl  SYMBOL(cdecl_probe)
SYMBOL(cdecl_probe):
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, frame_esp
        movl    20(%esp), %eax
        movl    %eax, callee
        movl    32(%esp), %eax
        movl    %eax, result_ptr
        movl    $0, failures
        fnstcw  entry_cw
        fnstsw  entry_sw
        stmxcsr entry_mxcsr

        /* ESP at the call is 4 past a 16-byte boundary: the 4-byte alignment
           that Windows promises on x86 and nothing more. */
        movl    24(%esp), %ecx
        movl    28(%esp), %edx
        leal    (,%edx,8), %eax
        movl    %esp, %ebx
        subl    $16, %ebx
        subl    %eax, %ebx
        andl    $-16, %ebx
        addl    $4, %ebx
        addl    %eax, %ebx
        movl    %ebx, %esp
        /* Right to left, high word first: the first argument ends up at the
           lowest address, each in its natural little-endian order. */
1:      testl   %edx, %edx
        jz      2f
        decl    %edx
        pushl   4(%ecx,%edx,8)
        pushl   (%ecx,%edx,8)
        jmp     1b
2:      movl    %esp, call_esp
        movl    callee, %eax
        movl    $SENTINEL_EBX, %ebx
        movl    $SENTINEL_ESI, %esi
        movl    $SENTINEL_EDI, %edi
        movl    $SENTINEL_EBP, %ebp
        call    *%eax

        /* The caller removes the arguments, so the callee must return with
           ESP where the call left it. */
        cmpl    call_esp, %esp
        je      1f
        orl     $FAIL_STACK_POINTER, failures
1:      cmpl    $SENTINEL_EBX, %ebx
        je      1f
        orl     $FAIL_EBX, failures
1:      cmpl    $SENTINEL_ESI, %esi
        je      1f
        orl     $FAIL_ESI, failures
1:      cmpl    $SENTINEL_EDI, %edi
        je      1f
        orl     $FAIL_EDI, failures
1:      cmpl    $SENTINEL_EBP, %ebp
        je      1f
        orl     $FAIL_EBP, failures
1:      movl    frame_esp, %esp
        pushfl
        popl    %eax
        testl   $EFLAGS_DIRECTION, %eax
        jz      1f
        orl     $FAIL_DIRECTION_FLAG, failures
        cld

        /* Only no-wait x87 instructions until a flag that the callee raised is
           cleared: were that exception unmasked, the next waiting instruction
           would trap here instead of being reported. */
1:      fnstsw  %ax
        movzwl  entry_sw, %ecx
        notl    %ecx
        andl    %ecx, %eax
        testl   $X87_EXCEPTION_BITS, %eax
        jz      1f
        orl     $FAIL_X87_EXCEPTION, failures
        fnclex
1:      fnstcw  scratch
        movw    scratch, %ax
        cmpw    entry_cw, %ax
        je      1f
        orl     $FAIL_X87_CONTROL_WORD, failures
1:      stmxcsr scratch
        movl    scratch, %eax
        cmpl    entry_mxcsr, %eax
        je      1f
        orl     $FAIL_MXCSR, failures
        ldmxcsr entry_mxcsr

        /* The probe's own x87 work runs masked, so that storing a result that
           is no exact double cannot trap in the host's place. */
1:      movzwl  entry_cw, %eax
        orl     $X87_EXCEPTION_BITS, %eax
        movw    %ax, masked_cw
        fldcw   masked_cw
        fxam
        fnstsw  %ax
        andw    $FXAM_CLASS_BITS, %ax
        cmpw    $FXAM_CLASS_EMPTY, %ax
        jne     1f
        orl     $FAIL_NO_RESULT, failures
        jmp     2f
1:      movl    result_ptr, %eax
        fstpl   (%eax)
        /* With the result popped, every register must be empty again. */
2:      fnstenv x87_env
        cmpw    $X87_TAGS_ALL_EMPTY, x87_env + X87_ENV_TAG_WORD
        je      1f
        orl     $FAIL_X87_STACK, failures
        fninit
1:      fnclex
        fldcw   entry_cw

        movl    failures, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/*
 * Callees that each break the convention in one way, to show that the probe
 * notices. Each returns 1.0 in ST0 unless its fault is about the result.
 */

        .balign 16
        .globl  SYMBOL(probe_fault_pops_arguments)
SYMBOL(probe_fault_pops_arguments):
        fld1
        ret     $16

        .balign 16
        .globl  SYMBOL(probe_fault_clobbers_ebx)
SYMBOL(probe_fault_clobbers_ebx):
        fld1
        xorl    %ebx, %ebx
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_clobbers_esi)
SYMBOL(probe_fault_clobbers_esi):
        fld1
        xorl    %esi, %esi
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_clobbers_edi)
SYMBOL(probe_fault_clobbers_edi):
        fld1
        xorl    %edi, %edi
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_clobbers_ebp)
SYMBOL(probe_fault_clobbers_ebp):
        fld1
        xorl    %ebp, %ebp
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_returns_in_eax)
SYMBOL(probe_fault_returns_in_eax):
        movl    $1, %eax
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_leaves_extra_value)
SYMBOL(probe_fault_leaves_extra_value):
        fld1
        fld1
        ret

        /* sqrt(-1): invalid operation. */
        .balign 16
        .globl  SYMBOL(probe_fault_raises_x87_invalid)
SYMBOL(probe_fault_raises_x87_invalid):
        fld1
        fchs
        fsqrt
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_changes_x87_rounding)
SYMBOL(probe_fault_changes_x87_rounding):
        subl    $4, %esp
        fnstcw  (%esp)
        xorw    $0x0C00, (%esp)
        fldcw   (%esp)
        addl    $4, %esp
        fld1
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_changes_mxcsr_rounding)
SYMBOL(probe_fault_changes_mxcsr_rounding):
        subl    $4, %esp
        stmxcsr (%esp)
        xorl    $0x6000, (%esp)
        ldmxcsr (%esp)
        addl    $4, %esp
        fld1
        ret

        .balign 16
        .globl  SYMBOL(probe_fault_sets_direction_flag)
SYMBOL(probe_fault_sets_direction_flag):
        std
        fld1
        ret

/* Well-behaved callees that hand back one of two double arguments, to show
   where the probe puts them and that it reports nothing when nothing is wrong. */

        .balign 16
        .globl  SYMBOL(probe_reference_first_argument)
SYMBOL(probe_reference_first_argument):
        fldl    4(%esp)
        ret

        .balign 16
        .globl  SYMBOL(probe_reference_second_argument)
SYMBOL(probe_reference_second_argument):
        fldl    12(%esp)
        ret
