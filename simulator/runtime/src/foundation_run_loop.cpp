// The Foundation subset's NSRunLoop: the one run loop, run through the Core Foundation functions.
#include "foundation.h"

namespace objcrt::foundation {

namespace {

// There is one loop; its object lives for the whole process.
id run_loop_current(id, SEL) {
    static id loop = class_createInstance(g_run_loop, 0);
    return loop;
}

// Like Foundation's -run: serves the loop again after a CFRunLoopStop, and returns only when
// nothing is left to serve.
void run_loop_run(id, SEL) {
    const int32_t finished = 1;
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false) != finished) {
    }
}

}  // namespace

void define_run_loop() {
    g_run_loop = define_builtin_class("NSRunLoop", g_object, sizeof(objc_object));
    add_builtin_method(g_run_loop->isa, "currentRunLoop", imp(run_loop_current), "@16@0:8");
    add_builtin_method(g_run_loop->isa, "mainRunLoop", imp(run_loop_current), "@16@0:8");
    add_builtin_method(g_run_loop, "run", imp(run_loop_run), "v16@0:8");
}

}  // namespace objcrt::foundation
