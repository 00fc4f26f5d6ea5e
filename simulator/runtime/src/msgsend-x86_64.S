// objc_msgSend for x86-64 System V.
//
// In:  %rdi = receiver, %rsi = selector, the message's own arguments in the remaining
//      argument registers and on the stack, %al = vector register count for variadic callees.
// The fast path touches only %r10 and %r11, so every argument register (integer and vector)
// and %rax reach the implementation untouched; it is entered by a tail jump.
//
// Offsets (checked by static_assert in internal.h):
//   object->isa 0, class->cache 16, cache->byte_mask 0, cache->entries 16,
//   entry->sel 0, entry->imp 8, sizeof(entry) 16.

#define CLASS_CACHE 16
#define CACHE_MASK 0
#define CACHE_ENTRIES 16
#define ENTRY_IMP 8

    .text
    .globl objc_msgSend
    .type objc_msgSend, @function
    .p2align 4
objc_msgSend:
    .cfi_startproc
    testq   %rdi, %rdi
    jz      .Lnil
    movq    (%rdi), %r10                    // isa
    movq    CLASS_CACHE(%r10), %r10         // cache table
    movq    %rsi, %r11
    andq    CACHE_MASK(%r10), %r11          // byte offset of the first slot
.Lprobe:
    cmpq    CACHE_ENTRIES(%r10,%r11), %rsi
    je      .Lhit
    cmpq    $0, CACHE_ENTRIES(%r10,%r11)    // an empty slot ends the probe
    je      .Lmiss
    addq    $16, %r11
    andq    CACHE_MASK(%r10), %r11
    jmp     .Lprobe
.Lhit:
    jmp     *CACHE_ENTRIES+ENTRY_IMP(%r10,%r11)

.Lnil:
    // Zero in every return register, so any result type reads as 0, 0.0 or nil.
    xorl    %eax, %eax
    xorl    %edx, %edx
    xorps   %xmm0, %xmm0
    xorps   %xmm1, %xmm1
    ret

.Lmiss:
    // Save all argument registers, look the method up in C++ (which fills the cache or ends
    // the process), restore and jump to the implementation.
    pushq   %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq    %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq    $192, %rsp                      // 8 vector + 7 integer registers, 16-aligned
    movdqa  %xmm0, 0(%rsp)
    movdqa  %xmm1, 16(%rsp)
    movdqa  %xmm2, 32(%rsp)
    movdqa  %xmm3, 48(%rsp)
    movdqa  %xmm4, 64(%rsp)
    movdqa  %xmm5, 80(%rsp)
    movdqa  %xmm6, 96(%rsp)
    movdqa  %xmm7, 112(%rsp)
    movq    %rdi, 128(%rsp)
    movq    %rsi, 136(%rsp)
    movq    %rdx, 144(%rsp)
    movq    %rcx, 152(%rsp)
    movq    %r8, 160(%rsp)
    movq    %r9, 168(%rsp)
    movq    %rax, 176(%rsp)
    call    objcrt_msgsend_lookup           // (receiver, selector) -> implementation
    movq    %rax, %r11
    movdqa  0(%rsp), %xmm0
    movdqa  16(%rsp), %xmm1
    movdqa  32(%rsp), %xmm2
    movdqa  48(%rsp), %xmm3
    movdqa  64(%rsp), %xmm4
    movdqa  80(%rsp), %xmm5
    movdqa  96(%rsp), %xmm6
    movdqa  112(%rsp), %xmm7
    movq    128(%rsp), %rdi
    movq    136(%rsp), %rsi
    movq    144(%rsp), %rdx
    movq    152(%rsp), %rcx
    movq    160(%rsp), %r8
    movq    168(%rsp), %r9
    movq    176(%rsp), %rax
    leave
    .cfi_def_cfa %rsp, 8
    jmp     *%r11
    .cfi_endproc
    .size objc_msgSend, .-objc_msgSend

    .section .note.GNU-stack,"",@progbits
