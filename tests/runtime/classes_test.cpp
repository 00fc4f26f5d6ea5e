// Classes, metaclasses, methods, instance variables and protocols through the C API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "send.h"

namespace {

using objcrt_test::as_imp;
using objcrt_test::send;

// Answers the receiver, so a send that returns the object itself shows that this implementation
// ran; `return_nil` is its opposite, and tests swap one for the other to see which method a lookup
// picked.
id return_self(id self, SEL) {
    return self;
}
id return_nil(id, SEL) {
    return nil;
}

// A base class with one instance and one class method, and a subclass adding its own method.
class ClassPairTest : public ::testing::Test {
  protected:
    // Class names are global to the process and nothing here disposes of the pairs, so the running
    // test's name goes into both names. Without it the second test of the fixture would get Nil
    // from `objc_allocateClassPair`, as the name would be taken.
    void SetUp() override {
        std::string suffix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        base_name = "TestBase_" + suffix;
        derived_name = "TestDerived_" + suffix;
        base = objc_allocateClassPair(objc_getClass("NSObject"), base_name.c_str(), 0);
        ASSERT_NE(base, Nil);
        ASSERT_TRUE(
            class_addMethod(base, sel_registerName("baseMethod"), as_imp(return_self), "@16@0:8"));
        // A class method is an instance method of the metaclass, which `object_getClass` already
        // gives for a pair that is allocated but not yet registered.
        ASSERT_TRUE(class_addMethod(object_getClass((id)base), sel_registerName("make"),
                                    as_imp(return_nil), "@16@0:8"));
        // The base has to be registered before the subclass is allocated: an unfinished superclass
        // is refused.
        objc_registerClassPair(base);
        derived = objc_allocateClassPair(base, derived_name.c_str(), 0);
        ASSERT_NE(derived, Nil);
        ASSERT_TRUE(class_addMethod(derived, sel_registerName("derivedMethod"), as_imp(return_self),
                                    "@16@0:8"));
        objc_registerClassPair(derived);
    }

    std::string base_name;
    std::string derived_name;
    Class base = Nil;
    Class derived = Nil;
};

TEST_F(ClassPairTest, RegisteredPairIsFoundByNameWithItsMetaclass) {
    EXPECT_EQ(objc_getClass(derived_name.c_str()), derived);
    Class meta = objc_getMetaClass(derived_name.c_str());
    ASSERT_NE(meta, Nil);
    EXPECT_EQ(meta, object_getClass((id)derived));
    // Class and metaclass carry the same name, so the name cannot tell them apart; this flag can.
    EXPECT_TRUE(class_isMetaClass(meta));
    EXPECT_FALSE(class_isMetaClass(derived));
    EXPECT_STREQ(class_getName(derived), derived_name.c_str());
    EXPECT_STREQ(class_getName(meta), derived_name.c_str());
    EXPECT_EQ(class_getSuperclass(derived), base);
    // The metaclasses form a chain parallel to the classes: the superclass of a metaclass is the
    // metaclass of the superclass. Inherited class methods are found along it.
    EXPECT_EQ(class_getSuperclass(meta), objc_getMetaClass(base_name.c_str()));
}

TEST_F(ClassPairTest, RootMetaclassInheritsFromRootClassLikeApple) {
    Class root = objc_getClass("NSObject");
    Class root_meta = objc_getMetaClass("NSObject");
    EXPECT_EQ(class_getSuperclass(root), Nil);
    EXPECT_EQ(class_getSuperclass(root_meta), root);
    // The class-of chain ends in a loop at the root metaclass. The next check shows that a
    // metaclass two levels down points straight at the root metaclass, not at its parent's
    // metaclass.
    EXPECT_EQ(object_getClass((id)root_meta), root_meta);
    EXPECT_EQ(object_getClass((id)objc_getMetaClass(derived_name.c_str())), root_meta);
}

TEST_F(ClassPairTest, UnregisteredOrUnknownClassIsNotFound) {
    EXPECT_EQ(objc_getClass("NoSuchClass"), Nil);
    EXPECT_EQ(objc_getMetaClass("NoSuchClass"), Nil);
    // Allocation reserves the name, while lookup by name works only from registration on. The pair
    // is left pending for the rest of the test, so that both effects can be seen.
    Class pending = objc_allocateClassPair(base, "PendingClassPair", 0);
    ASSERT_NE(pending, Nil);
    EXPECT_EQ(objc_getClass("PendingClassPair"), Nil);
    EXPECT_EQ(objc_allocateClassPair(base, "PendingClassPair", 0), Nil) << "name taken";
    EXPECT_EQ(objc_allocateClassPair(base, base_name.c_str(), 0), Nil) << "name taken";
    EXPECT_EQ(objc_allocateClassPair(pending, "ChildOfPending", 0), Nil)
        << "an unfinished superclass is refused";
}

TEST_F(ClassPairTest, InstanceMethodsAreFoundThroughSuperclasses) {
    SEL base_sel = sel_registerName("baseMethod");
    Method inherited = class_getInstanceMethod(derived, base_sel);
    ASSERT_NE(inherited, nullptr);
    // The same `Method` pointer comes back for both classes: the search hands out the superclass's
    // own entry, not a copy made for the subclass.
    EXPECT_EQ(inherited, class_getInstanceMethod(base, base_sel));
    EXPECT_EQ(method_getName(inherited), base_sel);
    EXPECT_NE(class_getInstanceMethod(derived, sel_registerName("retain")), nullptr)
        << "NSObject's methods are inherited";
    EXPECT_EQ(class_getInstanceMethod(base, sel_registerName("derivedMethod")), nullptr);
    EXPECT_EQ(class_getInstanceMethod(derived, sel_registerName("make")), nullptr)
        << "class methods are not instance methods";
}

TEST_F(ClassPairTest, ClassMethodsAreFoundThroughTheMetaclass) {
    SEL make = sel_registerName("make");
    Method through_meta = class_getInstanceMethod(objc_getMetaClass(derived_name.c_str()), make);
    ASSERT_NE(through_meta, nullptr);
    EXPECT_EQ(class_getClassMethod(derived, make), through_meta);
    // Given a metaclass, the call must search that metaclass itself. Going one step further to its
    // class would land on the root metaclass, which has no `make`.
    EXPECT_EQ(class_getClassMethod(objc_getMetaClass(derived_name.c_str()), make), through_meta);
    EXPECT_NE(class_getClassMethod(derived, sel_registerName("alloc")), nullptr);
    // Class objects answer the root class's instance methods, as with Apple's runtime.
    EXPECT_NE(class_getClassMethod(derived, sel_registerName("retain")), nullptr);
}

TEST_F(ClassPairTest, DuplicateMethodOnTheSameClassIsRefusedButOverrideIsAllowed) {
    SEL sel = sel_registerName("derivedMethod");
    Method before = class_getInstanceMethod(derived, sel);
    // A refused add must leave the existing entry as it was, which the pointer taken beforehand
    // proves. `baseMethod` below is merely inherited, so adding it makes a new entry on the
    // subclass instead of counting as a duplicate.
    EXPECT_FALSE(class_addMethod(derived, sel, as_imp(return_nil), "@16@0:8"));
    EXPECT_EQ(class_getInstanceMethod(derived, sel), before);
    EXPECT_TRUE(
        class_addMethod(derived, sel_registerName("baseMethod"), as_imp(return_nil), "@16@0:8"));
    EXPECT_NE(class_getInstanceMethod(derived, sel_registerName("baseMethod")),
              class_getInstanceMethod(base, sel_registerName("baseMethod")));
}

TEST_F(ClassPairTest, OverrideAddedLaterReplacesACachedInheritedImplementation) {
    id obj = class_createInstance(derived, 0);
    EXPECT_EQ(send(obj, "baseMethod"), obj);  // caches the inherited method
    // The class is already registered and its cache filled by the send above. The add has to drop
    // that cached entry, or the next send would still run `return_self` and answer `obj` instead
    // of nil.
    ASSERT_TRUE(
        class_addMethod(derived, sel_registerName("baseMethod"), as_imp(return_nil), "@16@0:8"));
    EXPECT_EQ(send(obj, "baseMethod"), nil);
    send<void>(obj, "release");
}

TEST_F(ClassPairTest, CopyMethodListHoldsOnlyOwnMethods) {
    // Starts at a value the call cannot plausibly return, so the check on the count also shows
    // that it was written. It is set again below for the empty list.
    unsigned int count = 99;
    Method* methods = class_copyMethodList(derived, &count);
    ASSERT_NE(methods, nullptr);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(sel_getName(method_getName(methods[0])), "derivedMethod");
    // The array has one entry more than the count, a null terminator. The caller frees the array
    // but not the methods, which still belong to the class.
    EXPECT_EQ(methods[1], nullptr);
    free(methods);

    // Never registered: listing methods works on a pair still being built. With no methods of its
    // own the result is a null pointer and a count of 0, not an array holding just the terminator.
    Class empty = objc_allocateClassPair(derived, (derived_name + "_Empty").c_str(), 0);
    count = 99;
    EXPECT_EQ(class_copyMethodList(empty, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(class_copyMethodList(Nil, &count), nullptr);
}

TEST(Selectors, AreInternedAndUsableAsTheirText) {
    std::string name = "some:selector:";
    SEL a = sel_registerName(name.c_str());
    // Overwrites the buffer the selector was registered from. Had the runtime kept the caller's
    // pointer instead of a copy, the text would now read "Xome:selector:" and the second
    // registration would not match.
    name[0] = 'X';
    SEL b = sel_registerName("some:selector:");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(reinterpret_cast<const char*>(a), "some:selector:");
    EXPECT_STREQ(sel_getName(a), "some:selector:");
    EXPECT_NE(sel_registerName("other"), a);
    EXPECT_EQ(sel_registerName(nullptr), nullptr);
}

struct IvarClass {
    Class cls;
    id obj;
};

// Instance variables can be added only between allocation and registration, since registering
// fixes the instance layout. The alignment argument is a power of two: 3 means 8 bytes, so with
// 8-byte pointers the flag takes offset 8 and the pointer moves up from 9 to 16. A value-returning
// function cannot use the ASSERT macros, hence EXPECT throughout.
IvarClass make_ivar_class(const char* name) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    EXPECT_TRUE(class_addIvar(cls, "flag", 1, 0, "c"));
    EXPECT_TRUE(class_addIvar(cls, "pointer", sizeof(void*), 3, "^v"));
    EXPECT_FALSE(class_addIvar(cls, "pointer", sizeof(void*), 3, "^v")) << "duplicate name";
    objc_registerClassPair(cls);
    EXPECT_FALSE(class_addIvar(cls, "late", sizeof(void*), 3, "^v")) << "after registration";
    return {cls, class_createInstance(cls, 0)};
}

TEST(Ivars, PointerSizedIvarsRoundTripOnInstances) {
    IvarClass c = make_ivar_class("IvarHolder");
    int target = 0;
    // Not null to begin with, so reading null back shows that the getter stored the zeroed field.
    void* value = reinterpret_cast<void*>(1);
    EXPECT_NE(object_getInstanceVariable(c.obj, "pointer", &value), nullptr);
    EXPECT_EQ(value, nullptr) << "instances start zeroed";
    EXPECT_NE(object_setInstanceVariable(c.obj, "pointer", &target), nullptr);
    // Written after the pointer, so that a store spilling over from the flag would damage the
    // value read back next.
    EXPECT_NE(object_setInstanceVariable(c.obj, "flag", reinterpret_cast<void*>(1)), nullptr);
    EXPECT_NE(object_getInstanceVariable(c.obj, "pointer", &value), nullptr);
    EXPECT_EQ(value, &target) << "the one-byte flag next to it must not overlap";
    EXPECT_EQ(object_getInstanceVariable(c.obj, "missing", &value), nullptr);
    EXPECT_EQ(object_setInstanceVariable(nil, "pointer", nullptr), nullptr);
    send<void>(c.obj, "release");
}

TEST(Instances, ExtraBytesFollowTheIvarsAndStartZeroed) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "ExtraBytesHolder", 0);
    ASSERT_TRUE(class_addIvar(cls, "pointer", sizeof(void*), 3, "^v"));
    objc_registerClassPair(cls);
    id obj = class_createInstance(cls, 64);
    ASSERT_NE(obj, nil);
    EXPECT_EQ(object_getClass(obj), cls);
    auto* extra = static_cast<unsigned char*>(object_getIndexedIvars(obj));
    // The object is the class pointer plus one pointer-sized ivar, 16 bytes with 8-byte pointers.
    // That is already a multiple of 16, so no padding comes before the extra bytes.
    EXPECT_EQ(extra, reinterpret_cast<unsigned char*>(obj) + 2 * sizeof(void*));
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(extra[i], 0);
    }
    memset(extra, 0xAB, 64);  // ASan flags it if the bytes were not allocated
    object_setInstanceVariable(obj, "pointer", extra);
    void* value = nullptr;
    object_getInstanceVariable(obj, "pointer", &value);
    EXPECT_EQ(value, extra);
    send<void>(obj, "release");
    EXPECT_EQ(class_createInstance(Nil, 0), nil);
}

// Instances are only 16-byte aligned: an ivar cannot be given more, and the extra bytes after an
// odd-sized ivar still start aligned for any type.
TEST(Ivars, AlignmentIsAtMostTheObjectsOwn) {
    struct Case {
        uint8_t alignment;  // log2
        bool accepted;
    };
    // 4 means 16 bytes, the largest accepted; 5 would mean 32. The value 255 also checks that the
    // limit is applied to the exponent itself, as shifting by that much is undefined.
    for (const Case c : {Case{0, true}, Case{3, true}, Case{4, true}, Case{5, false},
                         Case{15, false}, Case{255, false}}) {
        const std::string name = "AlignedIvar" + std::to_string(c.alignment);
        Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name.c_str(), 0);
        // The one-byte flag makes the next free offset odd. With 8-byte pointers and alignment 0,
        // `wide` covers 9 to 24, so the extra bytes can start no earlier than 32.
        ASSERT_TRUE(class_addIvar(cls, "flag", 1, 0, "c"));
        EXPECT_EQ(class_addIvar(cls, "wide", 16, c.alignment, "[16c]") == YES, c.accepted)
            << int{c.alignment};
        objc_registerClassPair(cls);
        id obj = class_createInstance(cls, 16);
        auto* extra = static_cast<unsigned char*>(object_getIndexedIvars(obj));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(extra) % 16, 0u) << int{c.alignment};
        int target = 0;
        // The order matters: the ivar is set first, the extra bytes are filled next, and the ivar
        // is read last, so an overlap would show up as 0xAB bytes in the pointer. Where the ivar
        // was refused, the setter finds nothing and `value` stays null.
        EXPECT_EQ(object_setInstanceVariable(obj, "wide", &target) != nullptr, c.accepted);
        memset(extra, 0xAB, 16);  // ASan flags it if the bytes were not allocated
        void* value = nullptr;
        object_getInstanceVariable(obj, "wide", &value);
        EXPECT_EQ(value, c.accepted ? &target : nullptr) << "the extra bytes overlap the ivar";
        send<void>(obj, "release");
    }
}

TEST(Instances, AllocGivesTheClassPairsExtraBytes) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "AllocExtraBytes", 32);
    objc_registerClassPair(cls);
    id obj = send(send(reinterpret_cast<id>(cls), "alloc"), "init");
    auto* extra = static_cast<char*>(object_getIndexedIvars(obj));
    // The writes are the check: under ASan a block without the 32 bytes is reported. The first
    // covers an instance made by `alloc`, which is passed no size, the second the class object
    // itself.
    memset(extra, 1, 32);
    memset(object_getIndexedIvars(reinterpret_cast<id>(cls)), 1, 32);
    send<void>(obj, "release");
}

TEST(Protocols, RegisteredProtocolsAreListedAndAdopted) {
    Protocol* proto = objc_allocateProtocol("TestDelegateProtocol");
    ASSERT_NE(proto, nullptr);
    // The two flags mark the method as required and as an instance method. Descriptions are added
    // while the protocol is still unregistered.
    protocol_addMethodDescription(proto, sel_registerName("ping:"), "v24@0:8@16", YES, YES);
    EXPECT_EQ(objc_getProtocol("TestDelegateProtocol"), nullptr) << "not registered yet";
    objc_registerProtocol(proto);
    EXPECT_EQ(objc_getProtocol("TestDelegateProtocol"), proto);
    EXPECT_EQ(objc_allocateProtocol("TestDelegateProtocol"), nullptr) << "name taken";
    EXPECT_STREQ(protocol_getName(proto), "TestDelegateProtocol");
    EXPECT_EQ(objc_getProtocol("NoSuchProtocol"), nullptr);

    unsigned int count = 0;
    Protocol** list = objc_copyProtocolList(&count);
    ASSERT_NE(list, nullptr);
    // The list covers the protocols of the whole process, so the test looks for its own name
    // instead of expecting a certain count or order.
    std::set<std::string> names;
    for (unsigned int i = 0; i < count; ++i) {
        names.insert(protocol_getName(list[i]));
    }
    EXPECT_EQ(list[count], nullptr);
    free(list);
    EXPECT_EQ(names.count("TestDelegateProtocol"), 1u);

    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "ProtocolAdopter", 0);
    EXPECT_FALSE(class_conformsToProtocol(cls, proto));
    EXPECT_TRUE(class_addProtocol(cls, proto));
    EXPECT_FALSE(class_addProtocol(cls, proto)) << "already adopted";
    EXPECT_FALSE(class_addProtocol(cls, nullptr));
    objc_registerClassPair(cls);
    EXPECT_TRUE(class_conformsToProtocol(cls, proto));
}

}  // namespace
