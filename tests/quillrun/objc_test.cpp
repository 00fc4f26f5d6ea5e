// The runtime binding against stand-in runtimes built by the tests: loading by name, the checked
// forwarding operations, and the signature text and pattern checks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fixtures/fake_objc.h"
#include "iPhoneSimulator-wrapper.h"
#include "iPhoneSimulatorRemoteClient-CPP.h"
#include "objc.h"
#include "test_support.h"

namespace {

using qrtest::CaptureStdio;
using qrtest::Diag;
using qrtest::NormalizeDiagnostics;

// Source path that the expected diagnostics of the runtime binding carry.
const std::string kObjc = "src/objc.cpp";

// The fake runtime's class_getInstanceMethod takes the selector for the method.
SEL AsSel(const FakeMethod* m) {
    return reinterpret_cast<SEL>(m);
}
// A class value that is merely not null. Nothing lies at address 0x10, so it may only reach code
// that does not look behind the pointer; the tests pass a null class where the method is to be
// missing.
Class AnyClass() {
    return reinterpret_cast<Class>(0x10);
}

// Gives a test a freshly loaded binding. The assertion in SetUp keeps the test body from running
// when the load fails; gtest still calls TearDown then, so FreeObjcLib also has to cope with a
// binding that did not load.
class QuillrunLoadedFake : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitObjcLib(&lib_, FAKE_OBJC_PATH)); }
    void TearDown() override { FreeObjcLib(&lib_); }
    objcLib lib_{};
};

TEST(QuillrunObjcLoad, AllNamesResolveSilentlyIntoTheirSlots) {
    objcLib lib{};
    bool loaded = false;
    qrtest::Output output = CaptureStdio([&] { loaded = InitObjcLib(&lib, FAKE_OBJC_PATH); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    // Slot i has to hold the address of name i, so the names table and the slots must stay in
    // step.
    for (int i = 0; i < kObjcSymCount; ++i) {
        EXPECT_EQ(lib.dl_syms[i], dlsym(lib.dl_handle, objc_dlsym_names[i])) << i;
    }
    // The loop compares one table with another and cannot notice an accessor that reads the wrong
    // slot. This ties one accessor to a name written out here.
    EXPECT_EQ(GetFunc_objc_msgSend(&lib),
              reinterpret_cast<objc_msgSend_fn>(dlsym(lib.dl_handle, "objc_msgSend")));
    FreeObjcLib(&lib);
}

TEST(QuillrunObjcLoad, MissingNameGivesOneDiagnosticEachThenValidAndCloses) {
    objcLib lib{};
    // Starts as the opposite of the expected result, so a call that assigned nothing could not
    // pass.
    bool loaded = true;
    qrtest::Output output = CaptureStdio([&] { loaded = InitObjcLib(&lib, FAKE_OBJC25_PATH); });
    EXPECT_FALSE(loaded);
    // The whole error text is compared: one failed lookup, then the summary check on "valid". A
    // second name missing from the library would add a line and fail the test.
    EXPECT_EQ(NormalizeDiagnostics(output.err),
              Diag(kObjc, "lib->dl_syms[i]=dlsym(lib->dl_handle,objc_dlsym_names[i])") +
                  Diag(kObjc, "valid"));
    EXPECT_EQ(output.out, "");
    // RTLD_NOLOAD yields a handle only for a library that is already in the process, so null shows
    // that the failed load gave up its reference. The check holds only while nothing else in the
    // test program keeps this library open.
    EXPECT_EQ(dlopen(FAKE_OBJC25_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "library left open";
}

TEST(QuillrunObjcLoad, UnopenableLibraryPrintsTheLoaderReason) {
    objcLib lib{};
    bool loaded = true;
    const std::string path = "/nonexistent/quillrun/libnothing.so";
    qrtest::Output output = CaptureStdio([&] { loaded = InitObjcLib(&lib, path.c_str()); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(NormalizeDiagnostics(output.err),
              Diag(kObjc, "lib->dl_handle=dlopen(path,RTLD_LAZY|RTLD_LOCAL)"));
    // The words after the path are the loader's own, so this expectation is tied to the wording of
    // glibc's dlerror.
    EXPECT_EQ(output.out,
              "err=" + path + ": cannot open shared object file: No such file or directory\n");
}

TEST(QuillrunObjcLoad, FreeAfterAFailedLoadOrASecondFreeIsHarmless) {
    objcLib failed{};
    objcLib loaded{};
    SimulatorWrapper wrapper{};
    qrtest::Output output = CaptureStdio([&] {
        InitObjcLib(&failed, "/nonexistent/quillrun/libnothing.so");
        ASSERT_TRUE(InitObjcLib(&loaded, FAKE_OBJC_PATH));
        InitWrapper(&wrapper, "/nonexistent/quillrun/libnothing.so");
    });
    // The failed loads above print their reasons; assigning a new capture drops that text, so what
    // is judged below comes from the frees alone.
    output = CaptureStdio([&] {
        // The first round frees one live library and two failed loads, the second frees all three
        // again. For the second to do nothing, the free has to clear the handle, as checked below
        // for the loaded library.
        for (int round = 0; round < 2; ++round) {
            FreeObjcLib(&failed);
            FreeObjcLib(&loaded);
            FreeWrapper(&wrapper);
        }
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(loaded.dl_handle, nullptr);
    EXPECT_EQ(dlopen(FAKE_OBJC_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "library left open";
}

TEST(QuillrunObjcLoad, FreeWithoutBindingIsReported) {
    qrtest::Output output = CaptureStdio([] { FreeObjcLib(nullptr); });
    EXPECT_EQ(NormalizeDiagnostics(output.err), Diag(kObjc, "0!=lib"));
}

TEST_F(QuillrunLoadedFake, CheckedOperationsReportMissingBindingOrSlot) {
    // The slots are emptied in a copy, so lib_ stays usable for the successful calls at the end.
    // The copy carries the same library handle and must not be freed itself, or the library would
    // be closed twice.
    objcLib empty_slots = lib_;
    empty_slots.dl_syms[kSym_class_addMethod] = nullptr;
    empty_slots.dl_syms[kSym_class_addProtocol] = nullptr;
    empty_slots.dl_syms[kSym_class_copyMethodList] = nullptr;
    // An arbitrary start value that shows whether a failing call writes its count.
    uint32_t count = 77;
    struct Case {
        const char* name;
        std::function<bool()> call;  // true when the operation failed as expected
        std::string diagnostic;
    };
    // A missing binding has to be noticed before a slot is read from it, hence the separate texts
    // for lib and func. The method list tests binding and count in one condition, so leaving out
    // either gives the same diagnostic.
    const std::vector<Case> cases = {
        {"addMethod/no lib",
         [] { return !class_addMethod(nullptr, AnyClass(), nullptr, nullptr, "v@:"); },
         Diag(kObjc, "0!=lib")},
        {"addMethod/no func",
         [&] { return !class_addMethod(&empty_slots, AnyClass(), nullptr, nullptr, "v@:"); },
         Diag(kObjc, "0!=func")},
        {"addProtocol/no lib", [] { return !class_addProtocol(nullptr, AnyClass(), nullptr); },
         Diag(kObjc, "0!=lib")},
        {"addProtocol/no func",
         [&] { return !class_addProtocol(&empty_slots, AnyClass(), nullptr); },
         Diag(kObjc, "0!=func")},
        {"copyMethodList/no lib",
         [&] { return class_copyMethodList(nullptr, AnyClass(), &count) == nullptr; },
         Diag(kObjc, "0!=lib&&0!=outCount")},
        {"copyMethodList/no count",
         [&] { return class_copyMethodList(&lib_, AnyClass(), nullptr) == nullptr; },
         Diag(kObjc, "0!=lib&&0!=outCount")},
        {"copyMethodList/no func",
         [&] { return class_copyMethodList(&empty_slots, AnyClass(), &count) == nullptr; },
         Diag(kObjc, "0!=func")},
    };
    for (const Case& c : cases) {
        bool failed = false;
        qrtest::Output output = CaptureStdio([&] { failed = c.call(); });
        EXPECT_TRUE(failed) << c.name;
        EXPECT_EQ(NormalizeDiagnostics(output.err), c.diagnostic) << c.name;
    }
    EXPECT_EQ(count, 77u) << "count written on failure";
    // The same null arguments succeed with a full binding, so the failures above came from the
    // missing binding or slot and not from these arguments.
    EXPECT_TRUE(class_addMethod(&lib_, AnyClass(), nullptr, nullptr, "v@:"));
    EXPECT_TRUE(class_addProtocol(&lib_, AnyClass(), nullptr));
}

// One method, the buffer size offered for its signature text, and the outcome.
struct SignatureCase {
    const char* name;
    FakeMethod method;
    // Counts the terminating null too.
    size_t size;
    bool ok;
    const char* text;  // expected text when ok
};

// Argument encodings as the Objective-C runtime lists them: the receiver "@" and the selector ":"
// come first, so a setter with one visible argument has three entries.
const char* const kSetterArgs[] = {"@", ":", "@"};
const char* const kTwoObjectArgs[] = {"@", ":", "@", "@"};
const char* const kGetterArgs[] = {"@", ":"};
// This and the next list hold a parenthesis or a comma inside an argument, the characters that
// also delimit arguments in the signature text.
const char* const kParenArgs[] = {"@", ":", "(?=i)"};
const char* const kCommaArgs[] = {"@", ":", "{a,b}"};
const char* const kStartArgs[] = {"@", ":", "@", "d", "^@"};
// Differs from kStartArgs only in the fourth entry, float instead of double, to show that the
// pattern check does not take one for the other.
const char* const kFloatStartArgs[] = {"@", ":", "@", "f", "^@"};
const char* const kProgressArgs[] = {"@", ":", "Q"};

// The number is the length of the argument list and has to be kept equal to it by hand.
const FakeMethod kSetter = {"setDelegate:", "v", 3, kSetterArgs};
const FakeMethod kTwoObjects = {"set:and:", "v", 4, kTwoObjectArgs};
const FakeMethod kNoArgument = {"reset", "v", 2, kGetterArgs};

TEST_F(QuillrunLoadedFake, SignatureTextFitsExactlyOrFails) {
    // At 40 characters the return type alone overruns the 32 bytes its case offers.
    const std::string long_type(40, 'x');
    const FakeMethod long_return = {"m", long_type.c_str(), 2, kGetterArgs};
    // The text "v(@,:,@)" has 8 characters and so needs 9 bytes: size 9 succeeds and size 8 fails,
    // as a cut-off text is never reported as success. Parentheses and commas are refused in an
    // argument, where they would blur the limits between arguments, but accepted in the return
    // type, which gives "(x,y)(@,:)".
    const std::vector<SignatureCase> cases = {
        {"setter", kSetter, 32, true, "v(@,:,@)"},
        {"exact fit", kSetter, 9, true, "v(@,:,@)"},
        {"one byte short", kSetter, 8, false, nullptr},
        {"room for the return type only", kSetter, 2, false, nullptr},
        {"one byte", kSetter, 1, false, nullptr},
        {"no arguments", {"m", "v", 0, nullptr}, 4, true, "v()"},
        {"parenthesised argument", {"m", "v", 3, kParenArgs}, 32, false, nullptr},
        {"argument with comma", {"m", "v", 3, kCommaArgs}, 32, false, nullptr},
        {"return type with parentheses", {"m", "(x,y)", 2, kGetterArgs}, 32, true, "(x,y)(@,:)"},
        {"long return type", long_return, 32, false, nullptr},
        {"start request", {"m", "c", 5, kStartArgs}, 32, true, "c(@,:,@,d,^@)"},
    };
    for (const SignatureCase& c : cases) {
        // Exactly `size` bytes on the heap, so any access outside is caught.
        std::unique_ptr<char[]> buf(new char[c.size]);
        // Filled with a visible character, so that no zero byte left in the memory can pass for a
        // terminator.
        std::memset(buf.get(), '#', c.size);
        const bool ok = GetMethodSignature(&lib_, AnyClass(), AsSel(&c.method), buf.get(), c.size);
        EXPECT_EQ(ok, c.ok) << c.name;
        // The text is compared only when success was both expected and reported. After a failure
        // the buffer may lack a terminator, and the comparison would read past its end.
        if (c.ok && ok) {
            EXPECT_STREQ(buf.get(), c.text) << c.name;
        }
    }
}

TEST_F(QuillrunLoadedFake, SignatureOfMissingMethodOrEmptyBufferFails) {
    char buf[32] = "untouched";
    EXPECT_FALSE(GetMethodSignature(&lib_, nullptr, AsSel(&kSetter), buf, sizeof buf));
    // A size of 0 leaves no room even for a terminator. The buffer is compared after both calls,
    // so neither may write to it.
    EXPECT_FALSE(GetMethodSignature(&lib_, AnyClass(), AsSel(&kSetter), buf, 0));
    EXPECT_STREQ(buf, "untouched");
}

// One method checked against one pattern. Empty diagnostics mean that the check has to stay
// silent, also when it rejects.
struct PatternCase {
    const char* name;
    const char* pattern;
    FakeMethod method;
    bool ok;
    std::string diagnostics;
};

TEST_F(QuillrunLoadedFake, PatternsAcceptAndRejectAsDocumented) {
    const std::string long_type(300, 'a');
    // The method's return type has 300 characters. A pattern with 255 of them is accepted and one
    // with all 300 is refused, which fixes the part held for comparison at 255 characters.
    const std::string prefix_pattern = std::string(255, 'a') + "(@,:)";
    const std::string full_pattern = long_type + "(@,:)";
    const FakeMethod long_return = {"m", long_type.c_str(), 2, kGetterArgs};
    // Printed when the method's arguments run out before the pattern's do: with "@" and ":"
    // matched against "v(@,:,@)", the next pattern character is a comma and not the closing
    // parenthesis.
    const std::string end_diag = Diag(kObjc, "*(ps++)==')'");
    // An alternative has to match the whole encoding, so "q|Q" refuses "qq". A plain mismatch or a
    // surplus argument is rejected silently; a pattern with something left over after the method's
    // last argument, or after its own closing parenthesis, is reported as well.
    const std::vector<PatternCase> cases = {
        {"q|Q accepts q", "q|Q(@,:)", {"p", "q", 2, kGetterArgs}, true, ""},
        {"q|Q accepts Q", "q|Q(@,:)", {"p", "Q", 2, kGetterArgs}, true, ""},
        {"q|Q rejects i", "q|Q(@,:)", {"p", "i", 2, kGetterArgs}, false, ""},
        {"q|Q rejects qq", "q|Q(@,:)", {"p", "qq", 2, kGetterArgs}, false, ""},
        {"alternative argument", "v(@,:,q|Q)", {"p", "v", 3, kProgressArgs}, true, ""},
        {"setter", "v(@,:,@)", kSetter, true, ""},
        {"more arguments than pattern", "v(@,:,@)", kTwoObjects, false, ""},
        {"fewer arguments than pattern", "v(@,:,@)", kNoArgument, false, end_diag},
        {"text after the pattern", "v(@,:,@)x", kSetter, false, Diag(kObjc, "*ps=='\\\\0'")},
        {"no opening parenthesis", "v@,:,@)", kSetter, false, ""},
        {"comma after a matching return type", "v,@,:,@)", kSetter, false, ""},
        {"closing parenthesis after a matching return type", "v)@,:,@)", kSetter, false, ""},
        {"empty pattern", "", kSetter, false, ""},
        {"wrong argument", "v(@,:,c)", kSetter, false, ""},
        {"start request", "c(@,:,@,d,^@)", {"s", "c", 5, kStartArgs}, true, ""},
        {"float time-out", "c(@,:,@,d,^@)", {"s", "c", 5, kFloatStartArgs}, false, ""},
        {"long encoding compared as far as held", prefix_pattern.c_str(), long_return, true, ""},
        {"long encoding beyond the work buffer", full_pattern.c_str(), long_return, false, ""},
    };
    for (const PatternCase& c : cases) {
        // Starts as the wrong answer, so that the check has to set it.
        bool ok = !c.ok;
        qrtest::Output output = CaptureStdio(
            [&] { ok = ValidateMethodSignature(&lib_, AnyClass(), AsSel(&c.method), c.pattern); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(NormalizeDiagnostics(output.err), c.diagnostics) << c.name;
    }
    // The table always passes a class, so the missing method is tried here.
    EXPECT_FALSE(ValidateMethodSignature(&lib_, nullptr, AsSel(&kSetter), "v(@,:,@)"));
}

TEST_F(QuillrunLoadedFake, ClientReportsEveryMissingClassAndSkipsTheChecks) {
    // The stand-in runtime knows no classes but registers every selector.
    iPhoneSimulatorRemoteClient_CPP::RemoteClient client{};
    bool ok = true;
    qrtest::Output output =
        CaptureStdio([&] { ok = iPhoneSimulatorRemoteClient_CPP::InitClient(&client, &lib_); });
    EXPECT_FALSE(ok);
    std::string expected;
    // Each class name gives a plain line and then a diagnostic, in table order. The text is
    // compared as a whole, so stopping at the first missing class would fail the test, as would
    // one extra line from a method check.
    for (const char* name : std::span(iPhoneSimulatorRemoteClient_CPP::class_names,
                                      iPhoneSimulatorRemoteClient_CPP::kClassCount)) {
        expected += std::string("Can't obtain objc class info: ") + name + "\n" +
                    Diag("src/iPhoneSimulatorRemoteClient-CPP.cpp",
                         "client->metaclass_objs[i]=(Class)objc_getMetaClass(lib,class_names[i])");
    }
    EXPECT_EQ(NormalizeDiagnostics(output.err), expected);  // no method check reported
    // With classes missing, no delegate class may be set up either.
    EXPECT_EQ(client.delegate_class, nullptr);
}

}  // namespace
