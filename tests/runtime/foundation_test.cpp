// Round trips through the Foundation subset; LeakSanitizer checks that the pool frees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "send.h"

namespace {

using objcrt_test::as_imp;
using objcrt_test::drain_pool;
using objcrt_test::ns_string;
using objcrt_test::send;
using objcrt_test::send_class;
using objcrt_test::utf8;

// Drives strings, numbers, arrays, dictionaries, errors, the run loop object and reference
// counting by sending messages by name. Objects from the class factory methods belong to the
// autorelease pool, which the fixture drains after each test, so a test releases only what it
// allocated or retained itself. Some tests drain the pool midway to see which references survive.
// The ownership test counts deallocations in a global that its subclass's dealloc increments.
typedef unsigned long NSUInteger;

class FoundationTest : public ::testing::Test {
  protected:
    // Runs even when a fatal assertion ended the test early, so objects already autoreleased are
    // still let go.
    void TearDown() override { drain_pool(); }
};

TEST_F(FoundationTest, StringRoundTripsThroughCString) {
    EXPECT_EQ(send_class<NSUInteger>("NSString", "defaultCStringEncoding"), 4u);
    // The accented letter takes two bytes in UTF-8, so the text is six bytes long while its length
    // is 5. The escape \xA9 ends where it does because l is not a hex digit.
    id s = ns_string("h\xC3\xA9llo");  // "héllo"
    ASSERT_NE(s, nil);
    EXPECT_STREQ(utf8(s), "h\xC3\xA9llo");
    EXPECT_EQ(send<NSUInteger>(s, "length"), 5u);

    char buffer[7];
    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(send<BOOL>(s, "getCString:maxLength:encoding:", buffer, NSUInteger{7}, NSUInteger{4}),
              YES)
        << "six bytes and the terminator fit exactly";
    EXPECT_STREQ(buffer, "h\xC3\xA9llo");
    // Six bytes hold the text but not its terminator, so the call must answer NO. Index 6 still
    // has the zero written by the successful call above.
    EXPECT_EQ(send<BOOL>(s, "getCString:maxLength:encoding:", buffer, NSUInteger{6}, NSUInteger{4}),
              NO)
        << "no room for the terminator";
    EXPECT_EQ(buffer[6], '\0') << "nothing written past the given length";
}

TEST_F(FoundationTest, StringConversionsRefuseWhatTheEncodingCannotHold) {
    EXPECT_EQ(ns_string(nullptr), nil);
    // The byte C3 opens a two-byte sequence, and an opening parenthesis is not a valid second
    // byte.
    EXPECT_EQ(ns_string("\xC3("), nil) << "broken UTF-8";
    // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow.
    EXPECT_EQ(ns_string("\xED\xA0\x80"), nil) << "encoded surrogate";
    // The text is plain ASCII, so the nil comes from the encoding number and not from the bytes.
    EXPECT_EQ(send_class("NSString", "stringWithCString:encoding:", "abc", NSUInteger{99}), nil);
    id ascii = send_class("NSString", "stringWithCString:encoding:", "plain", NSUInteger{1});
    ASSERT_NE(ascii, nil);
    char buffer[16];
    EXPECT_EQ(send<BOOL>(ns_string("\xC3\xA9"), "getCString:maxLength:encoding:", buffer,
                         NSUInteger{16}, NSUInteger{1}),
              NO)
        << "not ASCII";
    // This is U+1F600, which lies above U+FFFF and so needs two UTF-16 units for one character.
    EXPECT_EQ(send<NSUInteger>(ns_string("\xF0\x9F\x98\x80"), "length"), 2u)
        << "length counts UTF-16 units";
}

TEST_F(FoundationTest, StringEqualityAndHashFollowTheText) {
    id a = ns_string("key");
    id b = ns_string("key");
    // Two distinct objects are needed, otherwise the equality check below could pass on pointer
    // identity alone.
    EXPECT_NE(a, b);
    EXPECT_EQ(send<BOOL>(a, "isEqual:", b), YES);
    // Equal objects must have equal hashes, or hashed lookups would miss them.
    EXPECT_EQ(send<NSUInteger>(a, "hash"), send<NSUInteger>(b, "hash"));
    EXPECT_EQ(send<BOOL>(a, "isEqual:", ns_string("key2")), NO);
    EXPECT_EQ(send<BOOL>(a, "isEqual:", nil), NO);
    EXPECT_EQ(send<BOOL>(a, "isEqual:", send_class("NSNumber", "numberWithInt:", 1)), NO);
}

TEST_F(FoundationTest, NumbersKeepTheirValue) {
    // Covers zero, a negative value and the largest 32-bit int.
    for (int value : {0, -7, 123456, 2147483647}) {
        id n = send_class("NSNumber", "numberWithInt:", value);
        EXPECT_EQ(send<int>(n, "intValue"), value);
    }
}

TEST_F(FoundationTest, ArraysHoldTheirElementsInOrder) {
    id items[] = {ns_string("a"), ns_string("b"), ns_string("c")};
    id array = send_class("NSArray", "arrayWithObjects:count:", items, NSUInteger{3});
    ASSERT_NE(array, nil);
    EXPECT_EQ(send<NSUInteger>(array, "count"), 3u);
    // Compares pointers: the array hands back the very object it was given, not a copy.
    EXPECT_EQ(send(array, "objectAtIndex:", NSUInteger{1}), items[1]);
    std::string seen;
    id e = send(array, "objectEnumerator");
    // A nil from nextObject ends the loop, which works because arrays cannot contain nil.
    while (id item = send(e, "nextObject")) {
        seen += utf8(item);
    }
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(send(e, "nextObject"), nil) << "stays at the end";

    // A null element pointer is accepted when the count is zero, and gives an empty array instead
    // of nil.
    id empty =
        send_class("NSArray", "arrayWithObjects:count:", static_cast<id*>(nullptr), NSUInteger{0});
    ASSERT_NE(empty, nil);
    EXPECT_EQ(send(send(empty, "objectEnumerator"), "nextObject"), nil);
    // A nil within the count rejects the whole array; it does not shorten it to one element.
    id with_nil[] = {items[0], nil};
    EXPECT_EQ(send_class("NSArray", "arrayWithObjects:count:", with_nil, NSUInteger{2}), nil);
}

TEST_F(FoundationTest, ContainersKeepTheirElementsAliveAfterTheCallerLetsGo) {
    // The text, the array and the enumerator are each retained, so the test holds a reference
    // besides the pool's.
    id text = send(send_class("NSString", "stringWithUTF8String:", "kept"), "retain");
    id array =
        send(send_class("NSArray", "arrayWithObjects:count:", &text, NSUInteger{1}), "retain");
    id e = send(send(array, "objectEnumerator"), "retain");
    send<void>(text, "release");
    send<void>(array, "release");
    // After the two releases and this drain, the test's one remaining reference is to the
    // enumerator. The text stays reachable through it by way of the array.
    drain_pool();
    EXPECT_STREQ(utf8(send(e, "nextObject")), "kept") << "the enumerator keeps the array";
    send<void>(e, "release");
}

TEST_F(FoundationTest, DictionariesLookUpKeysByEquality) {
    // HOME appears twice. The later value /home/me replaces /root, but the key keeps its first
    // position, so enumeration gives HOME before LANG.
    id keys[] = {ns_string("HOME"), ns_string("LANG"), ns_string("HOME")};
    id values[] = {ns_string("/root"), ns_string("C"), ns_string("/home/me")};
    // Values come before keys in this selector, and swapping them would still compile.
    id dict = send_class("NSDictionary", "dictionaryWithObjects:forKeys:count:", values, keys,
                         NSUInteger{3});
    ASSERT_NE(dict, nil);
    EXPECT_EQ(send<NSUInteger>(dict, "count"), 2u) << "a repeated key keeps one entry";
    // The lookup key is a newly made string, so a match has to come from equality and not from the
    // pointer.
    EXPECT_STREQ(utf8(send(dict, "objectForKey:", ns_string("HOME"))), "/home/me");
    EXPECT_STREQ(utf8(send(dict, "objectForKey:", ns_string("LANG"))), "C");
    EXPECT_EQ(send(dict, "objectForKey:", ns_string("PATH")), nil);
    EXPECT_EQ(send(dict, "objectForKey:", nil), nil);

    std::string seen;
    id e = send(dict, "keyEnumerator");
    while (id key = send(e, "nextObject")) {
        seen += std::string(utf8(key)) + "=" + utf8(send(dict, "objectForKey:", key)) + ";";
    }
    EXPECT_EQ(seen, "HOME=/home/me;LANG=C;");
}

TEST_F(FoundationTest, ErrorsReportCodeDomainAndDescription) {
    id key = ns_string("NSLocalizedDescription");
    id text = ns_string("Operation failed with underlying error 4294956467.");
    // With a count of one, the addresses of the two variables serve as one-element arrays.
    id info = send_class("NSDictionary", "dictionaryWithObjects:forKeys:count:", &text, &key,
                         NSUInteger{1});
    id error = send_class("NSError", "errorWithDomain:code:userInfo:", ns_string("Sim"), 5L, info);
    EXPECT_EQ(send<long>(error, "code"), 5);
    EXPECT_STREQ(utf8(send(error, "domain")), "Sim");
    EXPECT_STREQ(utf8(send(error, "localizedDescription")),
                 "Operation failed with underlying error 4294956467.");

    // Without user info the description is built from the domain and code, here "Sim" and -3.
    id bare = send_class("NSError", "errorWithDomain:code:userInfo:", ns_string("Sim"), -3L, nil);
    EXPECT_EQ(send<long>(bare, "code"), -3);
    EXPECT_STREQ(utf8(send(bare, "localizedDescription")),
                 "The operation couldn\u2019t be completed. (Sim error -3.)");
}

// Counts deallocations of a subclass whose dealloc hands on to NSObject's.
int g_deallocs = 0;
void counting_dealloc(id self, SEL sel) {
    ++g_deallocs;
    // Looks the method up on NSObject directly. Sending dealloc to self would find this function
    // again and recurse without end.
    IMP super_dealloc = class_getMethodImplementation(objc_getClass("NSObject"), sel);
    reinterpret_cast<void (*)(id, SEL)>(reinterpret_cast<void (*)()>(super_dealloc))(self, sel);
}

TEST_F(FoundationTest, RetainReleaseAndAutoreleaseFreeExactlyOnce) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "CountedObject", 0);
    class_addMethod(cls, sel_registerName("dealloc"), as_imp(counting_dealloc), "v16@0:8");
    objc_registerClassPair(cls);
    // The count goes 1 after alloc, 2 after retain, stays 2 after autorelease, and drops to 1
    // after release. Draining the pool takes the last reference and runs dealloc once.
    id obj = send(send(reinterpret_cast<id>(cls), "alloc"), "init");
    EXPECT_EQ(send<NSUInteger>(obj, "retainCount"), 1u);
    EXPECT_EQ(send(obj, "retain"), obj);
    EXPECT_EQ(send<NSUInteger>(obj, "retainCount"), 2u);
    EXPECT_EQ(send(obj, "autorelease"), obj);
    send<void>(obj, "release");
    EXPECT_EQ(g_deallocs, 0) << "the pool still holds it";
    drain_pool();
    EXPECT_EQ(g_deallocs, 1);
}

TEST_F(FoundationTest, CurrentRunLoopIsOneObject) {
    id loop = send_class("NSRunLoop", "currentRunLoop");
    ASSERT_NE(loop, nil);
    // Compares pointers, so a second call must return the same object and not an equal one.
    EXPECT_EQ(send_class("NSRunLoop", "currentRunLoop"), loop);
}

}  // namespace
