// The simulator session client: looks up and validates the framework's classes and selectors,
// sends its messages, and synthesises the session delegate class whose callbacks reach the
// delegate records registered here.
#pragma once

#include <cstdint>

#include "objc.h"

namespace iPhoneSimulatorRemoteClient_CPP {

// Each value is an index into class_names and into the client's class_objs and metaclass_objs, so
// a new entry needs its name at the same position in class_names. kClassCount has to stay last,
// because it sizes the two arrays.
enum ClassIndex : int {
    kClass_DTiPhoneSimulatorApplicationSpecifier,
    kClass_DTiPhoneSimulatorSession,
    kClass_DTiPhoneSimulatorSessionConfig,
    kClass_DTiPhoneSimulatorSystemRoot,
    kClass_NSObject,
    kClassCount
};

// The classes a row names.
constexpr ClassIndex kSpecifier = kClass_DTiPhoneSimulatorApplicationSpecifier;
constexpr ClassIndex kSession = kClass_DTiPhoneSimulatorSession;
constexpr ClassIndex kConfig = kClass_DTiPhoneSimulatorSessionConfig;
constexpr ClassIndex kRoot = kClass_DTiPhoneSimulatorSystemRoot;
constexpr ClassIndex kNSObject = kClass_NSObject;

// One row per selector, in the order of sel_objs:
//   X(operation, selector, kind, class, signature pattern, message's own prototype)
// kind: ClassMethod (sent to the class, checked through its metaclass), Method (sent to an
// instance of the class, checked through the class), UncheckedMethod (sent unchecked), NotSent
// (no operation: sent only inside the client, or never). Each row sent gets an operation of its
// name taking the client, the receiver for a Method, then the prototype's arguments.
#define QR_CLIENT_SELECTORS(X)                                                                     \
    X(alloc, "alloc", NotSent, kNSObject, nullptr, id())                                           \
    X(defaultRoot, "defaultRoot", ClassMethod, kRoot, "@(@,:)", id())                              \
    X(init, "init", NotSent, kNSObject, nullptr, id())                                             \
    X(knownRoots, "knownRoots", ClassMethod, kRoot, "@(@,:)", id())                                \
    X(sdkRoot, "sdkRoot", NotSent, kRoot, nullptr, id())                                           \
    X(sdkVersion, "sdkVersion", Method, kRoot, "@(@,:)", id())                                     \
    X(specifierWithApplicationPath, "specifierWithApplicationPath:", ClassMethod, kSpecifier,      \
      "@(@,:,@)", id(id))                                                                          \
    X(specifierWithApplicationBundleIdentifier,                                                    \
      "specifierWithApplicationBundleIdentifier:", ClassMethod, kSpecifier, "@(@,:,@)", id(id))    \
    X(applicationToSimulateOnStart, "applicationToSimulateOnStart", Method, kConfig, "@(@,:)",     \
      id())                                                                                        \
    X(localizedClientName, "localizedClientName", Method, kConfig, "@(@,:)", id())                 \
    X(simulatedApplicationLaunchArgs, "simulatedApplicationLaunchArgs", Method, kConfig, "@(@,:)", \
      id())                                                                                        \
    X(simulatedApplicationLaunchEnvironment, "simulatedApplicationLaunchEnvironment", Method,      \
      kConfig, "@(@,:)", id())                                                                     \
    X(simulatedApplicationShouldWaitForDebugger, "simulatedApplicationShouldWaitForDebugger",      \
      Method, kConfig, "c(@,:)", BOOL())                                                           \
    X(simulatedApplicationStdErrPath, "simulatedApplicationStdErrPath", Method, kConfig, "@(@,:)", \
      id())                                                                                        \
    X(simulatedApplicationStdOutPath, "simulatedApplicationStdOutPath", Method, kConfig, "@(@,:)", \
      id())                                                                                        \
    X(simulatedDeviceFamily, "simulatedDeviceFamily", Method, kConfig, "@(@,:)", id())             \
    X(simulatedSystemRoot, "simulatedSystemRoot", Method, kConfig, "@(@,:)", id())                 \
    X(setApplicationToSimulateOnStart, "setApplicationToSimulateOnStart:", Method, kConfig,        \
      "v(@,:,@)", void(id))                                                                        \
    X(setLocalizedClientName, "setLocalizedClientName:", Method, kConfig, "v(@,:,@)", void(id))    \
    X(setSimulatedApplicationLaunchArgs, "setSimulatedApplicationLaunchArgs:", Method, kConfig,    \
      "v(@,:,@)", void(id))                                                                        \
    X(setSimulatedApplicationLaunchEnvironment,                                                    \
      "setSimulatedApplicationLaunchEnvironment:", Method, kConfig, "v(@,:,@)", void(id))          \
    X(setSimulatedApplicationShouldWaitForDebugger,                                                \
      "setSimulatedApplicationShouldWaitForDebugger:", Method, kConfig, "v(@,:,c)", void(BOOL))    \
    X(setSimulatedApplicationStdErrPath, "setSimulatedApplicationStdErrPath:", Method, kConfig,    \
      "v(@,:,@)", void(id))                                                                        \
    X(setSimulatedApplicationStdOutPath, "setSimulatedApplicationStdOutPath:", Method, kConfig,    \
      "v(@,:,@)", void(id))                                                                        \
    X(setSimulatedDeviceFamily, "setSimulatedDeviceFamily:", Method, kConfig, "v(@,:,@)",          \
      void(id))                                                                                    \
    X(setSimulatedSystemRoot, "setSimulatedSystemRoot:", Method, kConfig, "v(@,:,@)", void(id))    \
    X(_activateSimulatorIfNeeded, "_activateSimulatorIfNeeded", UncheckedMethod, kSession,         \
      nullptr, id())                                                                               \
    X(_endSimulatorSession, "_endSimulatorSession", UncheckedMethod, kSession, nullptr, id())      \
    X(requestEndWithTimeout, "requestEndWithTimeout:", Method, kSession, "v(@,:,d)", void(double)) \
    X(requestStartWithConfig_timeout_error, "requestStartWithConfig:timeout:error:", Method,       \
      kSession, "c(@,:,@,d,^@)", BOOL(id, double, id*))                                            \
    X(delegate, "delegate", Method, kSession, "@(@,:)", id())                                      \
    X(sessionConfig, "sessionConfig", Method, kSession, "@(@,:)", id())                            \
    X(sessionLifecycleProgress, "sessionLifecycleProgress", Method, kSession, "q|Q(@,:)",          \
      uint64_t())                                                                                  \
    X(simulatedApplicationPID, "simulatedApplicationPID", Method, kSession, "@(@,:)", id())        \
    X(timeoutTimer, "timeoutTimer", Method, kSession, "@(@,:)", id())                              \
    X(uuid, "uuid", Method, kSession, "@(@,:)", id())                                              \
    X(setDelegate, "setDelegate:", Method, kSession, "v(@,:,@)", void(id))                         \
    X(setSessionConfig, "setSessionConfig:", Method, kSession, "v(@,:,@)", void(id))               \
    X(setSessionLifecycleProgress, "setSessionLifecycleProgress:", Method, kSession, "v(@,:,q|Q)", \
      void(uint64_t))                                                                              \
    X(setSimulatedApplicationPID, "setSimulatedApplicationPID:", Method, kSession, "v(@,:,@)",     \
      void(id))                                                                                    \
    X(setTimeoutTimer, "setTimeoutTimer:", Method, kSession, "v(@,:,@)", void(id))                 \
    X(setUuid, "setUuid:", Method, kSession, "v(@,:,@)", void(id))                                 \
    X(session_didEndWithError, "session:didEndWithError:", NotSent, kNSObject, nullptr,            \
      void(id, id))                                                                                \
    X(session_didStart_withError, "session:didStart:withError:", NotSent, kNSObject, nullptr,      \
      void(id, BOOL, id))

#define QR_SEL_INDEX(operation, ...) kSel_##operation,
enum SelIndex : int { QR_CLIENT_SELECTORS(QR_SEL_INDEX) kSelCount };
#undef QR_SEL_INDEX

// The rows whose method is checked before any message is sent.
#define QR_COUNT_ClassMethod +1
#define QR_COUNT_Method +1
#define QR_COUNT_UncheckedMethod
#define QR_COUNT_NotSent
#define QR_COUNT_CHECK(operation, selector, kind, ...) QR_COUNT_##kind
constexpr int kMethodCheckCount = 0 QR_CLIENT_SELECTORS(QR_COUNT_CHECK);
constexpr int kSignatureSize = 32;

// Index for index with ClassIndex and SelIndex.
extern const char* const class_names[];
extern const char* const sel_names[];

struct MethodCheck {
    SelIndex sel;
    ClassIndex cls;
    // A class method is an instance method of the metaclass, so one instance-method lookup serves
    // both kinds once the right class object is chosen.
    bool class_method;  // checked through the metaclass ("+")
    const char* pattern;
};
extern const MethodCheck method_checks[];

// Holds what a message send needs, looked up once and then found by enum index. The operations
// below receive only this struct, so the library behind lib has to stay loaded for as long as they
// are called.
struct RemoteClient {
    objcLib* lib;
    SEL sel_objs[kSelCount];
    Class class_objs[kClassCount];
    Class metaclass_objs[kClassCount];
    char signatures[kMethodCheckCount][kSignatureSize];
    Class delegate_class;  // none until synthesised
};

bool InitClient(RemoteClient* client, objcLib* lib);
void FreeClient(RemoteClient* client);
// Needs the selector and class tables filled, so it comes after a successful InitClient.
bool ValidateClientMethods(RemoteClient* client);

// ---- Delegate records and their registry ----
struct Item {
    // The links sit inside the record that is listed, so linking allocates nothing and unlinking
    // needs no search. An empty ring is an item whose two links point to itself.
    Item* prev;
    Item* next;
};

// The registry head, a process-wide ring.
extern Item Item1;

void Init(Item* item);                     // an empty ring
// Passing the head as other appends at the tail, since the ring closes there: with Item1, A in the
// ring, placing B in front of Item1 gives Item1, A, B.
void InitBefore(Item* item, Item* other);  // links item in front of other
void Free(Item* item);                     // unlinks item; it becomes an empty ring

struct DTiPhoneSimulatorSessionDelegate;
// The callbacks are given the record rather than the Objective-C delegate object, so a handler can
// get from it to the state its owner keeps around it.
typedef void (*SessionDidEndFn)(DTiPhoneSimulatorSessionDelegate* record, id session, id error);
typedef void (*SessionDidStartFn)(DTiPhoneSimulatorSessionDelegate* record, id session,
                                  int8_t started, id error);

// While attached, the neighbouring items point into this struct. It must not be moved, copied over
// or released before DetachInstance, or the ring would lead to stale memory.
struct DTiPhoneSimulatorSessionDelegate {
    SessionDidEndFn didEnd;
    SessionDidStartFn didStart;
    id instance;  // linked into the registry exactly while set
    Item item;
};

// Steps back from the embedded item to the start of its record. With 8-byte pointers item lies at
// offset 24, so an item at 0x1018 belongs to the record at 0x1000. The head Item1 is inside no
// record and must not be passed.
DTiPhoneSimulatorSessionDelegate* CastFromMember_item(Item* item);
void Init(DTiPhoneSimulatorSessionDelegate* record, SessionDidEndFn didEnd,
          SessionDidStartFn didStart);
// The instance and the ring link change together, which keeps the rule stated at the instance
// field.
void AttachInstance(DTiPhoneSimulatorSessionDelegate* record, id object);
void DetachInstance(DTiPhoneSimulatorSessionDelegate* record);
// The runtime hands a callback only the Objective-C object, and this leads from it back to the
// record. A detached record is not in the registry and so cannot be found.
DTiPhoneSimulatorSessionDelegate* FindDelegate(id object);

// Implementations installed in the synthesised delegate class.
void SessionDidEnd(id self, SEL cmd, id session, id error);
// The first two parameters are the receiver and selector that Objective-C passes to every method;
// the message's own arguments start at session.
void SessionDidStart(id self, SEL cmd, id session, BOOL started, id error);

// Takes a C++ record, whereas setDelegate below takes a ready Objective-C object. The record has
// to outlive its attachment.
void SetSessionDelegate(RemoteClient* client, id session, DTiPhoneSimulatorSessionDelegate* record);

// ---- One operation per selector ----
id NewSessionConfigObject(RemoteClient* client);  // alloc + init; none if init replaced it
id NewSessionObject(RemoteClient* client);

template <typename R, typename... A>
R SendMessage(RemoteClient* client, id receiver, SEL sel, A... args) {
    auto fn = reinterpret_cast<R (*)(id, SEL, A...)>(GetFunc_objc_msgSend(client->lib));
    return fn(receiver, sel, args...);
}

// A row's operation: its message, typed by the row's prototype.
template <SelIndex S, ClassIndex C, typename Prototype>
struct ClassMessage;
template <SelIndex S, ClassIndex C, typename R, typename... A>
struct ClassMessage<S, C, R(A...)> {
    R operator()(RemoteClient* client, A... args) const {
        return SendMessage<R, A...>(client, reinterpret_cast<id>(client->class_objs[C]),
                                    client->sel_objs[S], args...);
    }
};

template <SelIndex S, typename Prototype>
struct ObjectMessage;
template <SelIndex S, typename R, typename... A>
struct ObjectMessage<S, R(A...)> {
    R operator()(RemoteClient* client, id receiver, A... args) const {
        return SendMessage<R, A...>(client, receiver, client->sel_objs[S], args...);
    }
};

#define QR_OPERATION_ClassMethod(operation, cls, prototype) \
    inline constexpr ClassMessage<kSel_##operation, cls, prototype> operation{};
#define QR_OPERATION_Method(operation, cls, prototype) \
    inline constexpr ObjectMessage<kSel_##operation, prototype> operation{};
#define QR_OPERATION_UncheckedMethod QR_OPERATION_Method
#define QR_OPERATION_NotSent(operation, cls, prototype)
#define QR_OPERATION(operation, selector, kind, cls, pattern, prototype) \
    QR_OPERATION_##kind(operation, cls, prototype)
QR_CLIENT_SELECTORS(QR_OPERATION)
#undef QR_OPERATION

// ---- Diagnostic listings on standard error ----
uint32_t DumpProtocols(RemoteClient* client);
void DumpClasses(RemoteClient* client);
// Takes the library instead of a client because describing a method needs only runtime functions.
void DumpMethod(objcLib* lib, Method m);

}  // namespace iPhoneSimulatorRemoteClient_CPP
