// Public interface of the substitute Objective-C-style runtime (libobjc.so).
//
// The first block holds the runtime functions with the prototypes and behaviour of Apple's
// runtime; callers that bind by name (quillrun) never include this header. The framework and the
// tests use it directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef const struct objc_selector* SEL;  // interned; usable as its name text
typedef struct objc_method* Method;
typedef struct objc_ivar* Ivar;
typedef struct objc_protocol Protocol;
typedef id (*IMP)(id, SEL, ...);
typedef signed char BOOL;  // encoded "c", as on Apple's x86-64

#define YES ((BOOL)1)
#define NO ((BOOL)0)
#define Nil ((Class)0)
#define nil ((id)0)

// ---- The runtime functions (Apple's names, prototypes and behaviour) ----
BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
BOOL class_addProtocol(Class cls, Protocol* protocol);
Method* class_copyMethodList(Class cls, unsigned int* outCount);  // free() the result
id class_createInstance(Class cls, size_t extraBytes);
Method class_getClassMethod(Class cls, SEL name);
Method class_getInstanceMethod(Class cls, SEL name);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
char* method_copyArgumentType(Method m, unsigned int index);  // free() the result
void method_getArgumentType(Method m, unsigned int index, char* dst, size_t dst_len);
SEL method_getName(Method m);
unsigned int method_getNumberOfArguments(Method m);
void method_getReturnType(Method m, char* dst, size_t dst_len);
const char* method_getTypeEncoding(Method m);
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
Protocol** objc_copyProtocolList(unsigned int* outCount);  // free() the result
Class objc_getClass(const char* name);
Class objc_getMetaClass(const char* name);
Protocol* objc_getProtocol(const char* name);
// Cast to the message's own prototype before calling: ((id (*)(id, SEL, int))objc_msgSend)(...).
void objc_msgSend(void);
void objc_registerClassPair(Class cls);
Ivar object_getInstanceVariable(id obj, const char* name, void** outValue);
Ivar object_setInstanceVariable(id obj, const char* name, void* value);
const char* protocol_getName(Protocol* proto);
SEL sel_registerName(const char* str);

// ---- Further runtime functions used by the framework and the tests ----
const char* sel_getName(SEL sel);
Class object_getClass(id obj);
void* object_getIndexedIvars(id obj);  // the extra bytes of class_createInstance / alloc
BOOL class_isMetaClass(Class cls);
BOOL class_respondsToSelector(Class cls, SEL sel);
BOOL class_conformsToProtocol(Class cls, Protocol* protocol);
IMP method_getImplementation(Method m);
IMP class_getMethodImplementation(Class cls, SEL name);  // to call a superclass's -dealloc
size_t class_getInstanceSize(Class cls);
id object_dispose(id obj);  // frees an instance made by class_createInstance; returns nil
// Protocols are built like Apple's: allocate, add method descriptions, register.
Protocol* objc_allocateProtocol(const char* name);
void protocol_addMethodDescription(Protocol* proto, SEL name, const char* types,
                                   BOOL isRequiredMethod, BOOL isInstanceMethod);
void objc_registerProtocol(Protocol* proto);

// ---- Foundation subset ----
// Runtime classes NSObject, NSString, NSNumber, NSArray, NSEnumerator, NSDictionary, NSError and
// NSRunLoop, reached with objc_getClass and objc_msgSend. Convenience constructors return
// autoreleased objects; the pool is drained on every pass of the run loop.
//   NSObject     +alloc -init -retain -release -autorelease -dealloc -class
//   NSString     +stringWithCString:encoding: +defaultCStringEncoding (UTF-8 = 4)
//                -getCString:maxLength:encoding: -UTF8String -length -isEqual: -hash
//   NSNumber     +numberWithInt: -intValue
//   NSArray      +arrayWithObjects:count: -count -objectAtIndex: -objectEnumerator
//   NSEnumerator -nextObject
//   NSDictionary +dictionaryWithObjects:forKeys:count: -objectForKey: -count
//                -keyEnumerator -objectEnumerator -allKeys
//   NSError      +errorWithDomain:code:userInfo: -code -domain -localizedDescription
//                (the description is userInfo["NSLocalizedDescription"] when present)
//   NSRunLoop    +currentRunLoop -run (-run returns only when nothing is left to serve)
// Also: NSObject -retainCount -isEqual: -hash -respondsToSelector: -isKindOfClass: -self;
// NSString +stringWithUTF8String: -isEqualToString:; NSNumber +numberWithInteger: -integerValue;
// NSError -userInfo. +alloc gives instances the extra bytes of objc_allocateClassPair
// (object_getIndexedIvars).
enum { NSUTF8StringEncoding = 4 };

// ---- Core Foundation run loop (Apple's names and prototypes) ----
typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
typedef double CFAbsoluteTime;
typedef const void* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;

typedef struct {
    CFIndex version;  // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    unsigned long (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*perform)(void* info);
} CFRunLoopSourceContext;

typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;

typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

extern const CFStringRef kCFRunLoopCommonModes;
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFAllocatorRef kCFAllocatorDefault;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CFRunLoopRef CFRunLoopGetCurrent(void);
CFRunLoopRef CFRunLoopGetMain(void);
void CFRunLoopRun(void);
// Serves the loop for at most `seconds`; returns one of the results below (Apple's values).
enum {
    kCFRunLoopRunFinished = 1,       // nothing left to serve (no source, timer or watch)
    kCFRunLoopRunStopped = 2,        // CFRunLoopStop
    kCFRunLoopRunTimedOut = 3,       // `seconds` passed
    kCFRunLoopRunHandledSource = 4,  // a source or watch was handled, with returnAfterSourceHandled
};
int32_t CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                           Boolean returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoopRef rl);
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
void CFRelease(const void* cf);  // sources and timers

// ---- Event sources of the loop beyond Apple's API (used by the framework) ----
// Calls `callback` on the main run loop whenever `fd` is readable (a pidfd, a pipe ...), until
// objcrt_runloop_unwatch_fd. The descriptor stays the caller's.
typedef void (*objcrt_fd_callback)(int fd, void* info);
typedef struct objcrt_fd_watch* objcrt_fd_watch_ref;
objcrt_fd_watch_ref objcrt_runloop_watch_fd(int fd, objcrt_fd_callback callback, void* info);
void objcrt_runloop_unwatch_fd(objcrt_fd_watch_ref watch);

#ifdef __cplusplus
}
#endif
