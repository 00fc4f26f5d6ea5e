#include "iPhoneSimulatorRemoteClient-CPP.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "check.h"

namespace iPhoneSimulatorRemoteClient_CPP {

namespace {

constexpr char kSourceTag[] = "src/iPhoneSimulatorRemoteClient-CPP.cpp";
constexpr char kDelegateProtocolName[] = "DTiPhoneSimulatorSessionDelegate";
// The fixed prefix takes 33 characters and a 64-bit address at most 16 hex digits, so with the
// terminator a name needs up to 50 bytes.
constexpr size_t kDelegateClassNameSize = 64;
constexpr size_t kMaxDumpedClasses = 256;
// Type encodings longer than 31 characters are cut in the listing.
constexpr size_t kDumpTypeSize = 32;

template <typename R, typename... A>
R SendSel(RemoteClient* client, id receiver, SelIndex sel, A... args) {
    return SendMessage<R, A...>(client, receiver, client->sel_objs[sel], args...);
}

void Release(RemoteClient* client, id object) {
    SendMessage<void>(client, object, sel_registerName(client->lib, "release"));
}

// alloc + init; an init that hands back another object gives none.
id AllocInit(RemoteClient* client, Class cls) {
    id object = SendSel<id>(client, reinterpret_cast<id>(cls), kSel_alloc);
    if (object == nullptr) {
        return nullptr;
    }
    // The result is compared with the allocated object, not just with null, so callers either get
    // the very object that alloc returned or nothing.
    if (SendSel<id>(client, object, kSel_init) != object) {
        Release(client, object);
        return nullptr;
    }
    return object;
}

// Goes on after a miss so that one run reports every absent class. The metaclass is stored as well
// because class methods are looked up there.
bool LookUpClasses(RemoteClient* client) {
    bool ok = true;
    for (int i = 0; i < kClassCount; ++i) {
        client->class_objs[i] = objc_getClass(client->lib, class_names[i]);
        if (client->class_objs[i] == nullptr) {
            ok = false;
            std::fprintf(stderr, "Can't obtain objc class info: %s\n", class_names[i]);
        }
        client->metaclass_objs[i] = objc_getMetaClass(client->lib, class_names[i]);
        if (!QR_CHECK(client->metaclass_objs[i] != nullptr,
                      "client->metaclass_objs[i]=(Class)objc_getMetaClass(lib,class_names[i])")) {
            ok = false;
        }
    }
    return ok;
}

// Registering a selector succeeds whether or not a class implements it. That the methods exist is
// established later by ValidateClientMethods.
bool RegisterSelectors(RemoteClient* client) {
    bool ok = true;
    for (int i = 0; i < kSelCount; ++i) {
        client->sel_objs[i] = sel_registerName(client->lib, sel_names[i]);
        if (client->sel_objs[i] == nullptr) {
            ok = false;
            std::fprintf(stderr, "Can't register objc name: %s\n", sel_names[i]);
        }
    }
    return ok;
}

// Needs the class and selector tables filled. The signature is read into the client's slot for
// this row before the pattern is tested, so a mismatch can be reported with the text that was
// found.
bool CheckMethod(RemoteClient* client, int row) {
    const MethodCheck& check = method_checks[row];
    // To the runtime a class method is an instance method of the metaclass, so the flag selects
    // which of the two tables to search.
    Class cls =
        check.class_method ? client->metaclass_objs[check.cls] : client->class_objs[check.cls];
    SEL sel = client->sel_objs[check.sel];
    const char* kind = check.class_method ? "+" : "-";
    char* signature = client->signatures[row];
    if (!GetMethodSignature(client->lib, cls, sel, signature, kSignatureSize)) {
        std::fprintf(stderr, "Can't obtain method info for %s%s%s\n", class_names[check.cls], kind,
                     sel_names[check.sel]);
        return false;
    }
    // A row with a null pattern asks only that the method exists.
    if (check.pattern != nullptr &&
        !ValidateMethodSignature(client->lib, cls, sel, check.pattern)) {
        std::fprintf(stderr, "Method validation failed for %s%s%s  %s Doesn't conform to %s\n",
                     class_names[check.cls], kind, sel_names[check.sel], check.pattern, signature);
        return false;
    }
    return true;
}

// In the encodings the first letter is the return type, followed by receiver, selector and
// arguments. "v@:@B@" therefore reads as void, self, selector, session, a boolean and the error,
// and it must stay in step with the parameters of SessionDidStart. The second method is not added
// if the first fails.
bool AddDelegateMethods(RemoteClient* client, Class cls) {
    return class_addMethod(client->lib, cls, client->sel_objs[kSel_session_didEndWithError],
                           reinterpret_cast<IMP>(&SessionDidEnd), "v@:@@") &&
           class_addMethod(client->lib, cls, client->sel_objs[kSel_session_didStart_withError],
                           reinterpret_cast<IMP>(&SessionDidStart), "v@:@B@");
}

bool SynthesizeDelegateClass(RemoteClient* client) {
    char name[kDelegateClassNameSize];
    // Class names are unique within a process and allocating a pair under a taken name fails. The
    // client's address keeps the classes of two live clients apart: a client at 0x1000 gets the
    // suffix "_1000".
    std::snprintf(name, sizeof name, "DTiPhoneSimulatorSessionDelegate_%zX",
                  static_cast<size_t>(reinterpret_cast<uintptr_t>(client)));
    Protocol* protocol = objc_getProtocol(client->lib, kDelegateProtocolName);
    Class cls = objc_allocateClassPair(client->lib, client->class_objs[kClass_NSObject], name, 0);
    client->delegate_class = cls;
    if (cls == nullptr) {
        std::fprintf(stderr, "Class %s creation failed\n", name);
        return false;
    }
    // A protocol unknown to the runtime is tolerated, and the class is then built without
    // declaring conformance. Only a failure to add a protocol that was found stops the setup.
    if (protocol != nullptr && !class_addProtocol(client->lib, cls, protocol)) {
        return false;
    }
    if (!AddDelegateMethods(client, cls)) {
        std::fprintf(stderr, "Methods addition failed\n");
        return false;
    }
    // Registration comes last, so the class can be instantiated only once both callbacks are in
    // place.
    objc_registerClassPair(client->lib, cls);
    return true;
}

// Unlinks the registry head when the process ends.
struct RegistryHeadGuard {
    // Records still linked at that time are closed into a ring of their own. With Item1, A and B
    // linked, A and B end up pointing at each other, and unlinking either of them later no longer
    // touches Item1.
    ~RegistryHeadGuard() { Free(&Item1); }
} registry_head_guard;

}  // namespace

const char* const class_names[] = {
    "DTiPhoneSimulatorApplicationSpecifier",
    "DTiPhoneSimulatorSession",
    "DTiPhoneSimulatorSessionConfig",
    "DTiPhoneSimulatorSystemRoot",
    "NSObject",
};
static_assert(std::size(class_names) == kClassCount, "one name for every class");

#define QR_SEL_NAME(operation, selector, ...) selector,
const char* const sel_names[] = {QR_CLIENT_SELECTORS(QR_SEL_NAME)};
#undef QR_SEL_NAME

#define QR_CHECK_ROW_ClassMethod(operation, cls, pattern) {kSel_##operation, cls, true, pattern},
#define QR_CHECK_ROW_Method(operation, cls, pattern) {kSel_##operation, cls, false, pattern},
#define QR_CHECK_ROW_UncheckedMethod(operation, cls, pattern)
#define QR_CHECK_ROW_NotSent(operation, cls, pattern)
#define QR_CHECK_ROW(operation, selector, kind, cls, pattern, prototype) \
    QR_CHECK_ROW_##kind(operation, cls, pattern)
const MethodCheck method_checks[] = {QR_CLIENT_SELECTORS(QR_CHECK_ROW)};
#undef QR_CHECK_ROW
static_assert(std::size(method_checks) == kMethodCheckCount, "one row for every check");

// The steps build on one another: validation reads both tables, and the delegate class needs
// NSObject and the callback selectors. The later steps are skipped after a failure, and false
// means the client must not be used for messages.
bool InitClient(RemoteClient* client, objcLib* lib) {
    client->lib = lib;
    // Stays null if setup stops before the class is created; DumpClasses skips a null entry.
    client->delegate_class = nullptr;
    bool ok = LookUpClasses(client);
    // The call stands left of && so that selectors are registered, and failures reported, even
    // when a class was missing.
    ok = RegisterSelectors(client) && ok;
    if (ok) {
        ok = ValidateClientMethods(client);
    }
    if (ok) {
        ok = SynthesizeDelegateClass(client);
    }
    if (!ok) {
        FreeClient(client);
        return false;
    }
    return true;
}

void FreeClient(RemoteClient*) {}

// Runs through the whole table despite failures, so that all mismatches are printed in one go.
bool ValidateClientMethods(RemoteClient* client) {
    bool ok = true;
    for (int row = 0; row < kMethodCheckCount; ++row) {
        ok = CheckMethod(client, row) && ok;
    }
    return ok;
}

// ---- Registry ----

Item Item1 = {&Item1, &Item1};

// An item linked to itself counts as unlinked, and for the head the same state means an empty
// registry.
void Init(Item* item) {
    item->prev = item;
    item->next = item;
}

// The item must not be linked already. Since the list is a ring, inserting before the head appends
// at the end: with only A present, adding B before Item1 gives Item1, A, B and back to Item1. The
// old other->prev has to be used before the last line overwrites it.
void InitBefore(Item* item, Item* other) {
    item->next = other;
    item->prev = other->prev;
    other->prev->next = item;
    other->prev = item;
}

// Leaves the item pointing at itself, so a second call changes nothing.
void Free(Item* item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    Init(item);
}

// The ring links the item embedded in a record, so the record's address is the item's address
// minus the member's offset. It must not be given Item1, which is a bare head outside any record.
DTiPhoneSimulatorSessionDelegate* CastFromMember_item(Item* item) {
    return reinterpret_cast<DTiPhoneSimulatorSessionDelegate*>(
        reinterpret_cast<char*>(item) - offsetof(DTiPhoneSimulatorSessionDelegate, item));
}

// For a record that is not linked. Calling it on a bound one would reset its links while its
// neighbours still point at it.
void Init(DTiPhoneSimulatorSessionDelegate* record, SessionDidEndFn didEnd,
          SessionDidStartFn didStart) {
    record->didEnd = didEnd;
    record->didStart = didStart;
    record->instance = nullptr;
    Init(&record->item);
}

// Keeps the rule that a record is in the ring exactly when its instance is set. The ring holds the
// record's own address, so a bound record must stay in place and be detached before its memory
// goes away.
void AttachInstance(DTiPhoneSimulatorSessionDelegate* record, id object) {
    if (record->instance == object) {
        return;
    }
    // The old link has to go first, since inserting an item that is still linked would break the
    // ring. A rebound record therefore moves to the end.
    if (record->instance != nullptr) {
        record->instance = nullptr;
        Free(&record->item);
    }
    if (object != nullptr) {
        record->instance = object;
        InitBefore(&record->item, &Item1);
    }
}

// Does nothing if the record is not bound, so it may be called repeatedly.
void DetachInstance(DTiPhoneSimulatorSessionDelegate* record) {
    AttachInstance(record, nullptr);
}

// Linear search in order of binding. Linked records have a non-null instance, so looking for null
// finds none.
DTiPhoneSimulatorSessionDelegate* FindDelegate(id object) {
    for (Item* item = Item1.next; item != &Item1; item = item->next) {
        DTiPhoneSimulatorSessionDelegate* record = CastFromMember_item(item);
        if (record->instance == object) {
            return record;
        }
    }
    return nullptr;
}

// Runs as a method of the synthesized class, so self is the delegate object and not the session. A
// callback for an object with no bound record, or for a record without this handler, is dropped
// silently.
void SessionDidEnd(id self, SEL, id session, id error) {
    DTiPhoneSimulatorSessionDelegate* record = FindDelegate(self);
    if (record != nullptr && record->didEnd != nullptr) {
        record->didEnd(record, session, error);
    }
}

// Same lookup as for the end callback. The flag is narrowed to int8_t so that handlers do not
// depend on how the platform defines BOOL.
void SessionDidStart(id self, SEL, id session, BOOL started, id error) {
    DTiPhoneSimulatorSessionDelegate* record = FindDelegate(self);
    if (record != nullptr && record->didStart != nullptr) {
        record->didStart(record, session, static_cast<int8_t>(started), error);
    }
}

// Needs the class that InitClient synthesized. If no object can be created, both the session's
// delegate and the record's earlier binding stay as they were.
void SetSessionDelegate(RemoteClient* client, id session,
                        DTiPhoneSimulatorSessionDelegate* record) {
    id object = SendSel<id>(client, reinterpret_cast<id>(client->delegate_class), kSel_alloc);
    if (object == nullptr) {
        return;
    }
    if (SendSel<id>(client, object, kSel_init) != object) {
        std::fprintf(stderr, "setDelegate failed\n");
        Release(client, object);
        return;
    }
    setDelegate(client, session, object);
    // Until this line the new object is unknown to the registry, and callbacks sent to it would
    // find no record. A previous binding of the record is replaced here.
    AttachInstance(record, object);
}

// ---- Messages ----

id NewSessionConfigObject(RemoteClient* client) {
    // The caller owns the reference that alloc gives and has to release it; null means creation
    // failed.
    return AllocInit(client, client->class_objs[kConfig]);
}

id NewSessionObject(RemoteClient* client) {
    return AllocInit(client, client->class_objs[kSession]);
}

// ---- Listings ----

uint32_t DumpProtocols(RemoteClient* client) {
    uint32_t count = 0;
    Protocol** protocols = objc_copyProtocolList(client->lib, &count);
    std::fprintf(stderr, "%u protocols:\n", count);
    for (uint32_t i = 0; protocols != nullptr && i < count; ++i) {
        std::fprintf(stderr, "\t%s\n", protocol_getName(client->lib, protocols[i]));
    }
    // The runtime allocates the list and leaves freeing to the caller; freeing null is harmless
    // when there was none. The names belong to the runtime.
    std::free(protocols);
    return count;
}

void DumpMethod(objcLib* lib, Method m) {
    char type[kDumpTypeSize];
    method_getReturnType(lib, m, type, sizeof type);
    // The runtime fills the buffer like strncpy and adds no terminator when the encoding is as
    // long as the buffer or longer.
    type[sizeof type - 1] = '\0';
    // Printing a SEL as text relies on the runtime representing selectors as pointers to their
    // name. The end callback appears as "v" session:didEndWithError:("@","@").
    std::fprintf(stderr, "\"%s\" %s(", type, reinterpret_cast<const char*>(method_getName(lib, m)));
    const uint32_t count = method_getNumberOfArguments(lib, m);
    // Arguments 0 and 1 are the receiver and the selector, which every method has, so the listing
    // starts at 2.
    for (uint32_t i = 2; i < count; ++i) {
        method_getArgumentType(lib, m, i, type, sizeof type);
        type[sizeof type - 1] = '\0';
        std::fprintf(stderr, "%s\"%s\"", i > 2 ? "," : "", type);
    }
    std::fprintf(stderr, ")");
}

namespace {

// Keeps classes in order of first insertion without duplicates. Null and anything beyond the
// capacity are ignored, so callers need not check.
struct ClassList {
    Class classes[kMaxDumpedClasses];
    size_t count = 0;

    void Add(Class cls) {
        if (cls == nullptr || count == kMaxDumpedClasses) {
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            if (classes[i] == cls) {
                return;
            }
        }
        classes[count++] = cls;
    }
};

// A class's own methods, copied once for both the count and the listing; none has no methods.
class MethodList {
  public:
    MethodList(objcLib* lib, Class cls)
        : methods_(cls != nullptr ? class_copyMethodList(lib, cls, &count_) : nullptr) {}
    ~MethodList() { std::free(methods_); }
    MethodList(const MethodList&) = delete;
    MethodList& operator=(const MethodList&) = delete;

    int Count() const { return methods_ != nullptr ? static_cast<int>(count_) : 0; }

    void Dump(objcLib* lib, const char* kind) const {
        for (int i = 0; i < Count(); ++i) {
            std::fprintf(stderr, "\t%s", kind);
            DumpMethod(lib, methods_[i]);
            std::fprintf(stderr, ";\n");
        }
    }

  private:
    // Must be declared before methods_: members are initialized in declaration order, and the
    // other way round this zero would overwrite the count the runtime has just stored.
    uint32_t count_ = 0;
    Method* methods_;
};

// The first number in the heading counts class methods, the second instance methods, both without
// inherited ones. The synthesized delegate class has only its two callbacks, so its line ends in
// ":NSObject has 0+2 methods:".
void DumpClass(objcLib* lib, Class cls) {
    const char* name = class_getName(lib, cls);
    std::fprintf(stderr, "Class %s", name);
    for (Class super = class_getSuperclass(lib, cls); super != nullptr;
         super = class_getSuperclass(lib, super)) {
        std::fprintf(stderr, ":%s", class_getName(lib, super));
    }
    // Class methods are stored on the metaclass, so listing them means copying the metaclass's
    // method list.
    const MethodList class_methods(lib, objc_getMetaClass(lib, name));
    const MethodList instance_methods(lib, cls);
    std::fprintf(stderr, " has %d+%d methods:\n", class_methods.Count(), instance_methods.Count());
    class_methods.Dump(lib, "+");
    instance_methods.Dump(lib, "-");
}

}  // namespace

// Collects first and prints afterwards, so that a superclass shared by several classes, such as
// NSObject, is listed once.
void DumpClasses(RemoteClient* client) {
    ClassList list;
    for (int i = 0; i < kClassCount; ++i) {
        list.Add(client->class_objs[i]);
    }
    list.Add(client->delegate_class);
    // The list grows while this loop runs and the bound is read afresh each time. Superclasses
    // added on the way are visited too, but their own chains are already in the list, so the loop
    // ends.
    for (size_t i = 0; i < list.count; ++i) {
        for (Class super = class_getSuperclass(client->lib, list.classes[i]); super != nullptr;
             super = class_getSuperclass(client->lib, super)) {
            list.Add(super);
        }
    }
    for (size_t i = 0; i < list.count; ++i) {
        DumpClass(client->lib, list.classes[i]);
    }
}

}  // namespace iPhoneSimulatorRemoteClient_CPP
