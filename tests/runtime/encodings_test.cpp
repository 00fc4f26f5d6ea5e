// Method type encodings read back one type at a time, offsets left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "send.h"

namespace {

using objcrt_test::as_imp;

// Adds methods with chosen type strings to a class built at run time, then checks how the runtime
// splits each string into a return type and argument types. method_with_types makes the Method,
// return_type and argument_types read the pieces back, and kCases pairs strings with the expected
// pieces. The function here serves as the implementation but is not called, since these tests look
// at the strings alone. The remaining tests cover short buffers, argument indexes past the end and
// the encodings of Foundation methods.
id dummy(id self, SEL) {
    return self;
}

Method method_with_types(const char* types) {
    // Built on the first call and kept for the whole run. Later calls add methods to the already
    // registered class, which the runtime permits for methods.
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "EncodingHolder", 0);
        objc_registerClassPair(c);
        return c;
    }();
    // class_addMethod refuses a selector the class already implements, so the counter gives a new
    // name per call: method0, method1 and so on.
    static int counter = 0;
    std::string name = "method" + std::to_string(counter++);
    SEL sel = sel_registerName(name.c_str());
    EXPECT_TRUE(class_addMethod(cls, sel, as_imp(dummy), types));
    return class_getInstanceMethod(cls, sel);
}

std::string return_type(Method m) {
    // The text must fit in 255 characters plus the terminator, or it comes back cut. Returning
    // std::string copies it before the buffer goes away.
    char buffer[256];
    method_getReturnType(m, buffer, sizeof buffer);
    return buffer;
}

std::vector<std::string> argument_types(Method m) {
    std::vector<std::string> types;
    // The count includes the two hidden arguments, so index 0 is self and index 1 is the selector.
    for (unsigned int i = 0; i < method_getNumberOfArguments(m); ++i) {
        char buffer[256];
        method_getArgumentType(m, i, buffer, sizeof buffer);
        types.emplace_back(buffer);
    }
    return types;
}

struct EncodingCase {
    const char* types;
    const char* ret;
    // Starts with "@" and ":" for self and the selector, as the runtime counts them too.
    std::vector<std::string> args;
};

// Digits after a type are offsets and must go, but digits inside one must stay: "[4i]16" reads
// back as "[4i]". Qualifiers such as r and V, quoted class names and nested braces stay with their
// type, and "v@:@B@" shows that offsets may be absent.
const EncodingCase kCases[] = {
    {"c40@0:8@16d24^@32", "c", {"@", ":", "@", "d", "^@"}},
    {"v24@0:8@16", "v", {"@", ":", "@"}},
    {"v20@0:8c16", "v", {"@", ":", "c"}},
    {"q16@0:8", "q", {"@", ":"}},
    {"v24@0:8Q16", "v", {"@", ":", "Q"}},
    {"@32@0:8r*16Q24", "@", {"@", ":", "r*", "Q"}},
    {"c40@0:8*16Q24Q32", "c", {"@", ":", "*", "Q", "Q"}},
    {"i16@0:8", "i", {"@", ":"}},
    {"f28@0:8I16f20^v24", "f", {"@", ":", "I", "f", "^v"}},
    {"v24@0:8@?16", "v", {"@", ":", "@?"}},
    {"v@:@B@", "v", {"@", ":", "@", "B", "@"}},
    {"@\"NSString\"16@0:8", "@\"NSString\"", {"@", ":"}},
    {"{CGPoint=dd}16@0:8", "{CGPoint=dd}", {"@", ":"}},
    {"v32@0:8[4i]16^{s=i{t=c}}24", "v", {"@", ":", "[4i]", "^{s=i{t=c}}"}},
    {"Vv16@0:8", "Vv", {"@", ":"}},
};

TEST(Encodings, TypesReadBackWithoutOffsets) {
    for (const EncodingCase& c : kCases) {
        SCOPED_TRACE(c.types);
        Method m = method_with_types(c.types);
        ASSERT_NE(m, nullptr);
        // The full string, offsets included, is still returned unchanged.
        EXPECT_STREQ(method_getTypeEncoding(m), c.types);
        EXPECT_EQ(return_type(m), c.ret);
        EXPECT_EQ(method_getNumberOfArguments(m), c.args.size());
        EXPECT_EQ(argument_types(m), c.args);
        for (unsigned int i = 0; i < c.args.size(); ++i) {
            char* copy = method_copyArgumentType(m, i);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy, c.args[i]);
            // method_copyArgumentType returns malloc'd memory that the caller owns.
            free(copy);
        }
    }
}

TEST(Encodings, TextsAreTruncatedToTheGivenLengthAndTerminated) {
    Method m = method_with_types("^{Long=iiii}32@0:8r*16@\"NSString\"24");
    char buffer[8];
    // The filler makes bytes the runtime did not write recognisable.
    memset(buffer, 'X', sizeof buffer);
    // The length counts the terminator: 5 leaves room for four characters and the zero, so index 5
    // must keep its X.
    method_getReturnType(m, buffer, 5);
    EXPECT_STREQ(buffer, "^{Lo");
    EXPECT_EQ(buffer[5], 'X') << "nothing written past the length";
    method_getArgumentType(m, 2, buffer, 2);
    EXPECT_STREQ(buffer, "r");
    method_getArgumentType(m, 3, buffer, 1);
    EXPECT_STREQ(buffer, "");
    // The previous call left a terminator here, so the filler is put back before testing that
    // length 0 writes nothing.
    buffer[0] = 'X';
    method_getArgumentType(m, 3, buffer, 0);
    EXPECT_EQ(buffer[0], 'X') << "a zero length writes nothing";
}

TEST(Encodings, BadIndexGivesEmptyTextOrNull) {
    Method m = method_with_types("v24@0:8@16");
    char buffer[16] = "untouched";
    // Arguments 0 to 2 exist, so 3 is the first index past the end. The prefilled text proves that
    // the call itself empties the buffer.
    method_getArgumentType(m, 3, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(method_copyArgumentType(m, 3), nullptr);
    EXPECT_EQ(method_copyArgumentType(m, 100), nullptr);
}

TEST(Encodings, FoundationMethodsUseAppleX86Encodings) {
    struct Row {
        const char* cls;
        bool class_method;
        const char* selector;
        const char* types;
    };
    // Offsets start with self at 0 and the selector at 8, so declared arguments begin at 16. The
    // number after the return type is the total: a four-byte int at 16 gives 20, and a pointer at
    // 16 with an eight-byte value at 24 gives 32.
    const Row rows[] = {
        {"NSObject", true, "alloc", "@16@0:8"},
        {"NSObject", false, "init", "@16@0:8"},
        {"NSObject", false, "release", "v16@0:8"},
        {"NSString", true, "stringWithCString:encoding:", "@32@0:8r*16Q24"},
        {"NSString", true, "defaultCStringEncoding", "Q16@0:8"},
        {"NSString", false, "getCString:maxLength:encoding:", "c40@0:8*16Q24Q32"},
        {"NSString", false, "UTF8String", "r*16@0:8"},
        {"NSNumber", true, "numberWithInt:", "@20@0:8i16"},
        {"NSNumber", false, "intValue", "i16@0:8"},
        {"NSArray", true, "arrayWithObjects:count:", "@32@0:8r^@16Q24"},
        {"NSDictionary", true, "dictionaryWithObjects:forKeys:count:", "@40@0:8r^@16r^@24Q32"},
        {"NSError", true, "errorWithDomain:code:userInfo:", "@40@0:8@16q24@32"},
        {"NSError", false, "code", "q16@0:8"},
        {"NSRunLoop", true, "currentRunLoop", "@16@0:8"},
        {"NSRunLoop", false, "run", "v16@0:8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selector);
        Class cls = objc_getClass(row.cls);
        SEL sel = sel_registerName(row.selector);
        Method m =
            row.class_method ? class_getClassMethod(cls, sel) : class_getInstanceMethod(cls, sel);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(method_getTypeEncoding(m), row.types);
    }
}

}  // namespace
