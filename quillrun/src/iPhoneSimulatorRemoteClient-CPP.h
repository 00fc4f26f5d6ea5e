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

// These values index sel_names and sel_objs in the same way. An enumerator cannot contain the
// colons of an Objective-C selector, so the exact spelling has to come from sel_names.
enum SelIndex : int {
    kSel_alloc,
    kSel_defaultRoot,
    kSel_init,
    kSel_knownRoots,
    kSel_sdkRoot,
    kSel_sdkVersion,
    kSel_specifierWithApplicationPath,
    kSel_specifierWithApplicationBundleIdentifier,
    kSel_applicationToSimulateOnStart,
    kSel_localizedClientName,
    kSel_simulatedApplicationLaunchArgs,
    kSel_simulatedApplicationLaunchEnvironment,
    kSel_simulatedApplicationShouldWaitForDebugger,
    kSel_simulatedApplicationStdErrPath,
    kSel_simulatedApplicationStdOutPath,
    kSel_simulatedDeviceFamily,
    kSel_simulatedSystemRoot,
    kSel_setApplicationToSimulateOnStart,
    kSel_setLocalizedClientName,
    kSel_setSimulatedApplicationLaunchArgs,
    kSel_setSimulatedApplicationLaunchEnvironment,
    kSel_setSimulatedApplicationShouldWaitForDebugger,
    kSel_setSimulatedApplicationStdErrPath,
    kSel_setSimulatedApplicationStdOutPath,
    kSel_setSimulatedDeviceFamily,
    kSel_setSimulatedSystemRoot,
    kSel__activateSimulatorIfNeeded,
    kSel__endSimulatorSession,
    kSel_requestEndWithTimeout,
    kSel_requestStartWithConfig_timeout_error,
    kSel_delegate,
    kSel_sessionConfig,
    kSel_sessionLifecycleProgress,
    kSel_simulatedApplicationPID,
    kSel_timeoutTimer,
    kSel_uuid,
    kSel_setDelegate,
    kSel_setSessionConfig,
    kSel_setSessionLifecycleProgress,
    kSel_setSimulatedApplicationPID,
    kSel_setTimeoutTimer,
    kSel_setUuid,
    kSel_session_didEndWithError,
    kSel_session_didStart_withError,
    kSelCount
};

// Sizes the signature rows in RemoteClient. method_checks is declared without a bound, so this
// number has to change together with that table.
constexpr int kMethodCheckCount = 37;
// Includes the terminator, so a row holds at most 31 characters; "v(@,:,@)" needs 8.
constexpr int kSignatureSize = 32;

// Index for index with ClassIndex and SelIndex; unbounded so that a missing name fails the
// size checks beside the definitions.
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

// Operations without an object parameter, such as this one, address a class, so their receiver
// comes from the client's class table.
id defaultRoot(RemoteClient* client);
id knownRoots(RemoteClient* client);
id sdkVersion(RemoteClient* client, id root);
id specifierWithApplicationPath(RemoteClient* client, id path);
id specifierWithApplicationBundleIdentifier(RemoteClient* client, id bundle_identifier);

id applicationToSimulateOnStart(RemoteClient* client, id config);
id localizedClientName(RemoteClient* client, id config);
id simulatedApplicationLaunchArgs(RemoteClient* client, id config);
id simulatedApplicationLaunchEnvironment(RemoteClient* client, id config);
bool simulatedApplicationShouldWaitForDebugger(RemoteClient* client, id config);
id simulatedApplicationStdErrPath(RemoteClient* client, id config);
id simulatedApplicationStdOutPath(RemoteClient* client, id config);
id simulatedDeviceFamily(RemoteClient* client, id config);
id simulatedSystemRoot(RemoteClient* client, id config);
void setApplicationToSimulateOnStart(RemoteClient* client, id config, id specifier);
void setLocalizedClientName(RemoteClient* client, id config, id text);
void setSimulatedApplicationLaunchArgs(RemoteClient* client, id config, id array);
void setSimulatedApplicationLaunchEnvironment(RemoteClient* client, id config, id dictionary);
void setSimulatedApplicationShouldWaitForDebugger(RemoteClient* client, id config, BOOL wait);
void setSimulatedApplicationStdErrPath(RemoteClient* client, id config, id text);
void setSimulatedApplicationStdOutPath(RemoteClient* client, id config, id text);
void setSimulatedDeviceFamily(RemoteClient* client, id config, id number);
void setSimulatedSystemRoot(RemoteClient* client, id config, id root);

id _activateSimulatorIfNeeded(RemoteClient* client, id session);
id _endSimulatorSession(RemoteClient* client, id session);
// The timeout is a double, which travels in a floating-point register on common ABIs, so the send
// has to go through a function type that declares it as such.
void requestEndWithTimeout(RemoteClient* client, id session, double timeout);
// By Cocoa convention the error is meaningful only when the result is false.
bool requestStartWithConfig_timeout_error(RemoteClient* client, id session, id config,
                                          double timeout, id* error);
id delegate(RemoteClient* client, id session);
id sessionConfig(RemoteClient* client, id session);
int32_t sessionLifecycleProgress(RemoteClient* client, id session);
id simulatedApplicationPID(RemoteClient* client, id session);
id timeoutTimer(RemoteClient* client, id session);
id uuid(RemoteClient* client, id session);
void setDelegate(RemoteClient* client, id session, id delegate_object);
void setSessionConfig(RemoteClient* client, id session, id config);
// Written unsigned but read back as int32_t by the getter; 0xFFFFFFFF would come back as -1.
void setSessionLifecycleProgress(RemoteClient* client, id session, uint32_t progress);
void setSimulatedApplicationPID(RemoteClient* client, id session, id number);
void setTimeoutTimer(RemoteClient* client, id session, id timer);
void setUuid(RemoteClient* client, id session, id text);

// ---- Diagnostic listings on standard error ----
uint32_t DumpProtocols(RemoteClient* client);
void DumpClasses(RemoteClient* client);
// Takes the library instead of a client because describing a method needs only runtime functions.
void DumpMethod(objcLib* lib, Method m);

}  // namespace iPhoneSimulatorRemoteClient_CPP
