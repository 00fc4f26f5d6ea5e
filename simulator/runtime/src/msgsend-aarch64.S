// objc_msgSend for AArch64 (AAPCS64 / System V).
//
// In:  x0 = receiver, x1 = selector, the message's own arguments in x2-x7, v0-v7 and on the
//      stack, x8 = indirect result address.
// The fast path touches only x9, x10, x11, x16 and x17 (scratch registers), so every argument
// register reaches the implementation untouched; it is entered by a tail branch.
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
    .type objc_msgSend, %function
    .p2align 4
objc_msgSend:
    .cfi_startproc
    cbz     x0, .Lnil
    ldr     x16, [x0]                       // isa
    ldr     x16, [x16, #CLASS_CACHE]        // cache table; reads through it depend on it
    ldr     x9, [x16, #CACHE_MASK]          // byte mask
    add     x16, x16, #CACHE_ENTRIES        // first entry
    and     x10, x1, x9                     // byte offset of the first slot
.Lprobe:
    add     x17, x16, x10
    ldr     x11, [x17]                      // entry->sel
    cmp     x11, x1
    b.eq    .Lhit
    cbz     x11, .Lmiss                     // an empty slot ends the probe
    add     x10, x10, #16
    and     x10, x10, x9
    b       .Lprobe
.Lhit:
    ldr     x17, [x17, #ENTRY_IMP]
    br      x17

.Lnil:
    // Zero in every return register, so any result type reads as 0, 0.0 or nil.
    mov     x0, #0
    mov     x1, #0
    movi    d0, #0
    movi    d1, #0
    movi    d2, #0
    movi    d3, #0
    ret

.Lmiss:
    // Save all argument registers, look the method up in C++ (which fills the cache or ends
    // the process), restore and branch to the implementation.
    stp     x29, x30, [sp, #-224]!
    .cfi_def_cfa_offset 224
    .cfi_offset x29, -224
    .cfi_offset x30, -216
    mov     x29, sp
    stp     x0, x1, [sp, #16]
    stp     x2, x3, [sp, #32]
    stp     x4, x5, [sp, #48]
    stp     x6, x7, [sp, #64]
    str     x8, [sp, #80]
    stp     q0, q1, [sp, #96]
    stp     q2, q3, [sp, #128]
    stp     q4, q5, [sp, #160]
    stp     q6, q7, [sp, #192]
    bl      objcrt_msgsend_lookup           // (receiver, selector) -> implementation
    mov     x17, x0
    ldp     x0, x1, [sp, #16]
    ldp     x2, x3, [sp, #32]
    ldp     x4, x5, [sp, #48]
    ldp     x6, x7, [sp, #64]
    ldr     x8, [sp, #80]
    ldp     q0, q1, [sp, #96]
    ldp     q2, q3, [sp, #128]
    ldp     q4, q5, [sp, #160]
    ldp     q6, q7, [sp, #192]
    ldp     x29, x30, [sp], #224
    .cfi_def_cfa_offset 0
    .cfi_restore x29
    .cfi_restore x30
    br      x17
    .cfi_endproc
    .size objc_msgSend, .-objc_msgSend

    .section .note.GNU-stack,"",%progbits
