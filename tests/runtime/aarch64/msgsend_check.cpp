// objc_msgSend for AArch64, run under qemu-aarch64 by run.sh (no gtest for the target).
//
// Linked with --wrap=objcrt_msgsend_lookup: the wrapper below counts cache misses and scrambles
// every argument register before the real lookup, so a register the slow path fails to save
// shows up as a wrong argument. Each case runs twice: cold (through the lookup) and warm (where
// it must hit the cache: no lookup at all).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace {

int g_misses = 0;
int g_failures = 0;

#define CHECK(expr)                                                     \
    do {                                                                \
        if (!(expr)) {                                                  \
            std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #expr); \
            ++g_failures;                                               \
        }                                                               \
    } while (0)

}  // namespace

extern "C" IMP __real_objcrt_msgsend_lookup(id self, SEL sel);

extern "C" IMP __wrap_objcrt_msgsend_lookup(id self, SEL sel) {
    ++g_misses;
    // Garbage in every argument register the trampoline must restore (x0/x1 are our own args).
    asm volatile(
        "mov x2, #0x2222\n mov x3, #0x3333\n mov x4, #0x4444\n mov x5, #0x5555\n"
        "mov x6, #0x6666\n mov x7, #0x7777\n mov x8, #0x8888\n"
        "movi v0.16b, #0xa0\n movi v1.16b, #0xa1\n movi v2.16b, #0xa2\n movi v3.16b, #0xa3\n"
        "movi v4.16b, #0xa4\n movi v5.16b, #0xa5\n movi v6.16b, #0xa6\n movi v7.16b, #0xa7\n" ::
            : "x2", "x3", "x4", "x5", "x6", "x7", "x8", "v0", "v1", "v2", "v3", "v4", "v5", "v6",
              "v7");
    return __real_objcrt_msgsend_lookup(self, sel);
}

namespace {

template <typename F>
IMP as_imp(F* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

template <typename R = id, typename... Args>
R send(id receiver, SEL sel, Args... args) {
    return reinterpret_cast<R (*)(id, SEL, Args...)>(objc_msgSend)(receiver, sel, args...);
}

template <typename R = id, typename... Args>
R send(id receiver, const char* selector, Args... args) {
    return send<R>(receiver, sel_registerName(selector), args...);
}

struct Pair {
    long a, b;
};
struct Quad {  // four doubles: returned in d0-d3
    double a, b, c, d;
};
struct Big {  // over 16 bytes: returned through the address in x8
    long v[5];
};

// Method implementations.
struct Recorded {
    id self;
    SEL cmd;
    id config;
    double timeout;
    id* error;
} g_recorded;

BOOL record_start(id self, SEL cmd, id config, double timeout, id* error) {
    g_recorded = {self, cmd, config, timeout, error};
    if (error != nullptr) {
        *error = self;
    }
    return timeout > 0 ? YES : NO;
}

int add_pointed(id, SEL, int a, const int* b, int c) {
    return a * 100 + *b * 10 + c;
}

double blend(id, SEL, double a, int n, double b, long m, float f) {
    return a * n + b * static_cast<double>(m) + f;
}

float half(id, SEL, float value) {
    return value / 2;
}

// Twelve integers and ten doubles: x2-x7 and v0-v7 fill up, the rest go on the stack. Weights
// make the order matter.
double many(id, SEL, long i1, double d1, long i2, double d2, long i3, double d3, long i4, double d4,
            long i5, double d5, long i6, double d6, long i7, double d7, long i8, double d8, long i9,
            double d9, long i10, double d10, long i11, long i12) {
    long ints[] = {i1, i2, i3, i4, i5, i6, i7, i8, i9, i10, i11, i12};
    double doubles[] = {d1, d2, d3, d4, d5, d6, d7, d8, d9, d10};
    double sum = 0;
    for (int k = 0; k < 12; ++k) {
        sum += static_cast<double>(ints[k] * (k + 1));
    }
    for (int k = 0; k < 10; ++k) {
        sum += doubles[k] * (k + 1) * 1000;
    }
    return sum;
}

Big make_big(id, SEL, long base) {
    return {{base, base + 1, base + 2, base + 3, base + 4}};
}

long answer_selector(id, SEL cmd) {
    return reinterpret_cast<long>(cmd);
}

long depth_one(id, SEL) {
    return 1;
}
long kind_base(id, SEL) {
    return 10;
}
long kind_derived(id, SEL) {
    return 20;
}
id return_self(id self, SEL) {
    return self;
}

Class g_base, g_derived;
id g_base_obj, g_derived_obj;

void add(Class cls, const char* selector, IMP imp, const char* types) {
    if (!class_addMethod(cls, sel_registerName(selector), imp, types)) {
        std::printf("FAIL setup: cannot add %s\n", selector);
        ++g_failures;
    }
}

void define_classes() {
    g_base = objc_allocateClassPair(objc_getClass("NSObject"), "A64Base", 0);
    add(g_base, "requestStartWithConfig:timeout:error:", as_imp(record_start), "c40@0:8@16d24^@32");
    add(g_base, "add:pointed:plus:", as_imp(add_pointed), "i36@0:8i16^i24i32");
    add(g_base, "blend:by:and:by:plus:", as_imp(blend), "d48@0:8d16i24d28q36f44");
    add(g_base, "half:", as_imp(half), "f20@0:8f16");
    add(g_base, "many", as_imp(many), "d@:qdqdqdqdqdqdqdqdqdqdqq");
    add(g_base, "big:", as_imp(make_big), "{Big=[5q]}24@0:8q16");
    add(g_base, "depth", as_imp(depth_one), "q16@0:8");
    add(g_base, "kind", as_imp(kind_base), "q16@0:8");
    add(object_getClass(reinterpret_cast<id>(g_base)), "factory", as_imp(return_self), "@16@0:8");
    objc_registerClassPair(g_base);

    g_derived = objc_allocateClassPair(g_base, "A64Derived", 0);
    add(g_derived, "kind", as_imp(kind_derived), "q16@0:8");
    objc_registerClassPair(g_derived);

    g_base_obj = class_createInstance(g_base, 0);
    g_derived_obj = class_createInstance(g_derived, 0);
}

// ---- Cases ----

void int_and_pointer_arguments() {
    int pointed = 7;
    CHECK(send<int>(g_base_obj, "add:pointed:plus:", 3, &pointed, -4) == 366);
}

void double_timeout_arrives_intact() {
    const double timeout = 0.1;  // no short binary form: any lost bit shows
    id config = reinterpret_cast<id>(0x1234);
    id error = nil;
    g_recorded = {};
    BOOL started =
        send<BOOL>(g_base_obj, "requestStartWithConfig:timeout:error:", config, timeout, &error);
    CHECK(started == YES);
    CHECK(g_recorded.self == g_base_obj);
    CHECK(std::strcmp(sel_getName(g_recorded.cmd), "requestStartWithConfig:timeout:error:") == 0);
    CHECK(g_recorded.config == config);
    CHECK(std::memcmp(&g_recorded.timeout, &timeout, sizeof timeout) == 0);
    CHECK(g_recorded.error == &error);
    CHECK(error == g_base_obj);
}

void doubles_mixed_with_integers() {
    CHECK(send<double>(g_base_obj, "blend:by:and:by:plus:", 1.25, 3, -0.5, 6L, 0.25f) == 1.0);
    CHECK(send<float>(g_base_obj, "half:", 5.0f) == 2.5f);
}

void stack_arguments() {
    double sum = send<double>(g_base_obj, "many", 1L, 1.0, 2L, 2.0, 3L, 3.0, 4L, 4.0, 5L, 5.0, 6L,
                              6.0, 7L, 7.0, 8L, 8.0, 9L, 9.0, 10L, 10.0, 11L, 12L);
    // sum of k*k for k = 1..12, plus 1000 * sum of k*k for k = 1..10
    CHECK(sum == 650 + 385000);
}

void indirect_result() {
    Big big = send<Big>(g_base_obj, "big:", 40L);
    for (long k = 0; k < 5; ++k) {
        CHECK(big.v[k] == 40 + k);
    }
}

void nil_receiver() {
    // The arguments leave non-zero values in the result registers; nil must clear them.
    CHECK(send<long>(nil, "add:pointed:plus:", 1, nullptr, 2) == 0);
    CHECK(send<double>(nil, "blend:by:and:by:plus:", 1.5, 2, 2.5, 3L, 3.5f) == 0.0);
    CHECK(send<float>(nil, "half:", 9.0f) == 0.0f);
    Pair pair = send<Pair>(nil, "pair");  // x1 held the selector
    CHECK(pair.a == 0 && pair.b == 0);
    Quad quad = send<Quad>(nil, "quad", 1.0, 2.0, 3.0, 4.0);
    CHECK(quad.a == 0.0 && quad.b == 0.0 && quad.c == 0.0 && quad.d == 0.0);
}

void class_method_through_metaclass() {
    id base = reinterpret_cast<id>(g_base);
    id derived = reinterpret_cast<id>(g_derived);
    CHECK(send(base, "factory") == base);
    CHECK(send(derived, "factory") == derived);  // inherited through the metaclass chain
    CHECK(send(base, "class") == base);          // root instance methods serve class objects too
}

void superclass_lookup() {
    CHECK(send<long>(g_derived_obj, "depth") == 1);
    CHECK(send<long>(g_derived_obj, "kind") == 20);  // the override wins
    CHECK(send<long>(g_base_obj, "kind") == 10);
    CHECK(send(g_derived_obj, "self") == g_derived_obj);  // from NSObject, two levels up
}

// Three selectors whose first slot is the table's last: two of them must probe on, wrapping to
// slots 0 and 1.
SEL g_probe_sels[3];
id g_probe_obj;

void define_probe_class() {
    Class warm = objc_allocateClassPair(objc_getClass("NSObject"), "A64Warm", 0);
    add(warm, "warm", as_imp(depth_one), "q16@0:8");
    objc_registerClassPair(warm);
    send<long>(class_createInstance(warm, 0), "warm");
    const uintptr_t mask = warm->cache->byte_mask;  // a new class's first table has this size

    int found = 0;
    char name[32];
    for (int k = 0; k < 10000 && found < 3; ++k) {
        std::snprintf(name, sizeof name, "probe%d", k);
        SEL sel = sel_registerName(name);
        if ((reinterpret_cast<uintptr_t>(sel) & mask) == mask) {
            g_probe_sels[found++] = sel;
        }
    }
    CHECK(found == 3);
    Class probe = objc_allocateClassPair(objc_getClass("NSObject"), "A64Probe", 0);
    for (SEL sel : g_probe_sels) {
        CHECK(class_addMethod(probe, sel, as_imp(answer_selector), "q16@0:8") == YES);
    }
    objc_registerClassPair(probe);
    g_probe_obj = class_createInstance(probe, 0);
}

void colliding_selectors() {
    for (SEL sel : g_probe_sels) {
        CHECK(send<long>(g_probe_obj, sel) == reinterpret_cast<long>(sel));
    }
    // The layout the case relies on (the order among the three depends on rehashing): the last
    // slot and slots 0 and 1 hold them, so the probe wrapped.
    const objcrt::CacheTable* table = g_probe_obj->isa->cache;
    const size_t last = table->byte_mask / sizeof(objcrt::CacheEntry);
    for (size_t slot : {last, size_t{0}, size_t{1}}) {
        SEL held = table->entries[slot].sel;
        CHECK(held == g_probe_sels[0] || held == g_probe_sels[1] || held == g_probe_sels[2]);
    }
}

struct Case {
    const char* name;
    void (*run)();
    bool looks_up;  // the cold run must miss the cache
};

const Case kCases[] = {
    {"int and pointer arguments, int result", int_and_pointer_arguments, true},
    {"double time-out between pointers", double_timeout_arrives_intact, true},
    {"doubles mixed with integers, double and float results", doubles_mixed_with_integers, true},
    {"stack arguments past x7 and v7", stack_arguments, true},
    {"result through x8", indirect_result, true},
    {"nil receiver answers zero", nil_receiver, false},
    {"class method through the metaclass", class_method_through_metaclass, true},
    {"superclass lookup", superclass_lookup, true},
    {"colliding selectors probe and wrap", colliding_selectors, true},
};

}  // namespace

int main() {
    define_classes();
    define_probe_class();
    for (const Case& c : kCases) {
        for (const char* pass : {"cold", "warm"}) {
            const bool cold = pass[0] == 'c';
            const int failures = g_failures;
            std::printf("%s (%s) ...\n", c.name, pass);  // names the case if it crashes
            std::fflush(stdout);
            g_misses = 0;
            c.run();
            if (cold && c.looks_up && g_misses == 0) {
                std::printf("FAIL %s (cold): no cache miss, the slow path went untested\n", c.name);
                ++g_failures;
            }
            if (!cold && g_misses != 0) {
                std::printf("FAIL %s (warm): %d cache misses on a second send\n", c.name, g_misses);
                ++g_failures;
            }
            std::printf("%s %s (%s)\n", g_failures == failures ? "ok" : "FAIL", c.name, pass);
        }
    }
    if (g_failures != 0) {
        std::printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    std::printf("all AArch64 objc_msgSend checks passed\n");
    return 0;
}
