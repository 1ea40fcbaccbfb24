#include "fp_control.h"

// Written out in assembly because compiled code would move the arguments and
// the result through the x87 unit, which is exactly what must not happen.
#define VELMAR_HOST_STRINGIFY(x) #x
#define VELMAR_HOST_SYMBOL(prefix, name) VELMAR_HOST_STRINGIFY(prefix) #name
#define VELMAR_HOST_GLOBAL(name) VELMAR_HOST_SYMBOL(__USER_LABEL_PREFIX__, name)

// Stack on entry: return address, function, after.
__asm__(
    ".text\n"
    ".globl " VELMAR_HOST_GLOBAL(velmar_host_call_recording) "\n"
    VELMAR_HOST_GLOBAL(velmar_host_call_recording) ":\n"
    "    movl 4(%esp), %eax\n"
    "    call *%eax\n"
    "    movl 8(%esp), %ecx\n"
    "    fnstcw (%ecx)\n"
    "    fnstsw 2(%ecx)\n"
    "    stmxcsr 4(%ecx)\n"
    "    fnclex\n"
    "    ret\n");

// Stack on entry: return address, open, first (low, high), second (low, high),
// after. The bits are pushed again, second first, as cdecl lays out doubles.
__asm__(
    ".text\n"
    ".globl " VELMAR_HOST_GLOBAL(velmar_host_open_bits_recording) "\n"
    VELMAR_HOST_GLOBAL(velmar_host_open_bits_recording) ":\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl 24(%ebp)\n"
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    addl $16, %esp\n"
    "    movl 28(%ebp), %ecx\n"
    "    fnstcw (%ecx)\n"
    "    fnstsw 2(%ecx)\n"
    "    stmxcsr 4(%ecx)\n"
    "    fnclex\n"
    "    popl %ebp\n"
    "    ret\n");
