// objc_msgSend: argument registers pass through, results come back, nil answers zero.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "send.h"

namespace {

using objcrt_test::as_imp;
using objcrt_test::send;

// Checks objc_msgSend by giving plain C functions to a runtime-built class as methods and sending
// to them with many argument shapes. One function stores what it received in a shared record for
// the test to compare, and others compute a result from their arguments. The class is built once
// on first use, and the fixture creates and releases one instance per test. Separate tests cover
// nil receivers, unknown selectors, which end the process, and sends from several threads at once.
struct Recorded {
    id self;
    SEL cmd;
    id object;
    double timeout;
    id* error;
};
Recorded g_recorded;

// Shaped like requestStartWithConfig:timeout:error:.
BOOL record_start(id self, SEL cmd, id config, double timeout, id* error) {
    g_recorded = {self, cmd, config, timeout, error};
    // One of the sends passes a null error pointer, so the write has to be guarded.
    if (error != nullptr) {
        *error = self;
    }
    return timeout > 0 ? YES : NO;
}

// The double and the int travel in different register sets, so both must survive the dispatch for
// the product to be right.
double scale(id, SEL, double value, int factor) {
    return value * factor;
}

// More arguments than registers: the rest travel on the stack.
long mix(id, SEL, long a, double b, long c, double d, long e, double f, long g, double h, long i,
         double j, long k, double l, double m, double n, double o, double p, long q) {
    // On x86-64, self, the selector, a, c, e and g use up the six integer registers, so i, k and q
    // go on the stack. The eight floating-point registers take b, d, f, h, j, l, m and n, leaving
    // o and p for the stack.
    return a + static_cast<long>(b) + c + static_cast<long>(d) + e + static_cast<long>(f) + g +
           static_cast<long>(h) + i + static_cast<long>(j) + k + static_cast<long>(l) +
           static_cast<long>(m) + static_cast<long>(n) + static_cast<long>(o) +
           static_cast<long>(p) + q;
}

float half(id, SEL, float value) {
    return value / 2;
}

// Returning the receiver lets the test see that the class object itself was passed as self.
id class_factory(id self, SEL) {
    return self;
}

Class sender_class() {
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "MessageTarget", 0);
        class_addMethod(c, sel_registerName("requestStartWithConfig:timeout:error:"),
                        as_imp(record_start), "c40@0:8@16d24^@32");
        class_addMethod(c, sel_registerName("scale:by:"), as_imp(scale), "d28@0:8d16i24");
        class_addMethod(c, sel_registerName("mix"), as_imp(mix), "q@:qdqdqdqdqdqddddq");
        class_addMethod(c, sel_registerName("half:"), as_imp(half), "f20@0:8f16");
        // Class methods live on the metaclass, which is what object_getClass returns for a class.
        // It already exists here, before the pair is registered.
        class_addMethod(object_getClass((id)c), sel_registerName("factory"), as_imp(class_factory),
                        "@16@0:8");
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

class MsgSendTest : public ::testing::Test {
  protected:
    // A new instance starts with one reference, which the single release in TearDown gives back.
    void SetUp() override { target = class_createInstance(sender_class(), 0); }
    void TearDown() override { send<void>(target, "release"); }
    id target = nil;
};

TEST_F(MsgSendTest, DoubleAndPointerArgumentsArriveIntact) {
    // Not a real object, just a recognisable pointer value. Nothing here may send it a message or
    // retain it.
    id config = reinterpret_cast<id>(0x1234);
    id error = nil;
    // Twice: the first send takes the lookup path, the second the cache.
    for (int round = 0; round < 2; ++round) {
        // Cleared so that the second round cannot pass on values left from the first.
        g_recorded = {};
        BOOL started =
            send<BOOL>(target, "requestStartWithConfig:timeout:error:", config, -1.0, &error);
        EXPECT_EQ(started, NO);
        EXPECT_EQ(g_recorded.self, target);
        EXPECT_STREQ(sel_getName(g_recorded.cmd), "requestStartWithConfig:timeout:error:");
        EXPECT_EQ(g_recorded.object, config);
        EXPECT_EQ(g_recorded.timeout, -1.0);
        // The first check shows that the pointer arrived unchanged, the next that the method could
        // write through it to the caller's variable.
        EXPECT_EQ(g_recorded.error, &error);
        EXPECT_EQ(error, target);
    }
    EXPECT_EQ(send<BOOL>(target, "requestStartWithConfig:timeout:error:", config, 2.5,
                         static_cast<id*>(nullptr)),
              YES);
    EXPECT_EQ(g_recorded.timeout, 2.5);
}

TEST_F(MsgSendTest, FloatingPointResultsComeBack) {
    // 1.25 times 3 is exactly 3.75 in binary. The repeat covers a send made after the method has
    // been looked up once.
    EXPECT_DOUBLE_EQ(send<double>(target, "scale:by:", 1.25, 3), 3.75);
    EXPECT_DOUBLE_EQ(send<double>(target, "scale:by:", 1.25, 3), 3.75);
    EXPECT_FLOAT_EQ(send<float>(target, "half:", 5.0f), 2.5f);
}

TEST_F(MsgSendTest, StackArgumentsPassThroughOnTheFirstAndLaterSends) {
    for (int round = 0; round < 2; ++round) {
        long sum = send<long>(target, "mix", 1L, 2.0, 3L, 4.0, 5L, 6.0, 7L, 8.0, 9L, 10.0, 11L,
                              12.0, 13.0, 14.0, 15.0, 16.0, 17L);
        // The numbers 1 to 17 add up to 153, so a lost or damaged argument changes the sum.
        EXPECT_EQ(sum, 153);
    }
}

TEST_F(MsgSendTest, ClassMethodsAreSentToTheClassObject) {
    id cls = reinterpret_cast<id>(sender_class());
    EXPECT_EQ(send(cls, "factory"), cls);
    EXPECT_EQ(send(cls, "class"), cls);
    EXPECT_EQ(send(target, "class"), cls);
    // The metaclass chain ends at NSObject's metaclass, whose superclass is NSObject itself. The
    // search therefore reaches instance methods such as retain.
    EXPECT_EQ(send(cls, "retain"), cls) << "root instance methods serve class objects too";
}

TEST(MsgSendNil, NilReceiverReturnsZeroOfEveryKind) {
    EXPECT_EQ(send(nil, "anything"), nil);
    EXPECT_EQ(send<long>(nil, "count"), 0);
    EXPECT_EQ(send<BOOL>(nil, "requestStartWithConfig:timeout:error:", nil, 1.0,
                         static_cast<id*>(nullptr)),
              NO);
    // Integer and floating-point results return in different registers, so a nil receiver must
    // leave zero in both kinds.
    EXPECT_EQ(send<double>(nil, "doubleValue"), 0.0);
    EXPECT_EQ(send<float>(nil, "floatValue"), 0.0f);
}

TEST(MsgSendDeathTest, UnknownSelectorNamesClassAndSelector) {
    // The threadsafe style starts the test binary afresh for the dying statement instead of just
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    id obj = class_createInstance(sender_class(), 0);
    // The pattern is a regular expression, hence the escaped brackets. The message starts with a
    // minus for an instance and a plus for a class.
    EXPECT_DEATH(send(obj, "noSuchMessage:"),
                 "-\\[MessageTarget noSuchMessage:\\]: unrecognized selector sent to instance");
    EXPECT_DEATH(send(reinterpret_cast<id>(sender_class()), "noSuchFactory"),
                 "\\+\\[MessageTarget noSuchFactory\\]: unrecognized selector sent to class");
    // The death happens in a child process, so the parent's object still has to be released.
    send<void>(obj, "release");
}

}  // namespace

namespace {

// The selectors share this one function, so it returns the selector it was passed to tell the
// sends apart.
id echo_cmd(id, SEL cmd) {
    return reinterpret_cast<id>(const_cast<objc_selector*>(cmd));
}

// Caches are replaced while other threads read them; every send must still reach its method.
TEST(MsgSendThreads, ConcurrentSendsWhileCachesGrow) {
    constexpr int kSelectors = 64;
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "ThreadedTarget", 0);
    SEL sels[kSelectors];
    for (int i = 0; i < kSelectors; ++i) {
        sels[i] = sel_registerName(("threaded" + std::to_string(i)).c_str());
        ASSERT_TRUE(class_addMethod(cls, sels[i], as_imp(echo_cmd), "@16@0:8"));
    }
    objc_registerClassPair(cls);
    id obj = class_createInstance(cls, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and must outlive the threads.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < kSelectors; ++i) {
                    // Each thread walks the selectors with its own stride, shifted by the round,
                    // so the threads ask for different ones at the same time. With t = 1, round 0
                    // and i = 40, the index is 80 % 64 = 16.
                    SEL sel = sels[(i * (t + 1) + round) % kSelectors];
                    id result = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(obj, sel);
                    if (result != reinterpret_cast<id>(const_cast<objc_selector*>(sel))) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joining comes before the count is read and the object released, since the threads use
        // both.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    send<void>(obj, "release");
}

}  // namespace
