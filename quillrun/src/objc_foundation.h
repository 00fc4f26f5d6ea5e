// Foundation and the Core Foundation run loop, reached by name through the runtime binding: the
// conversions between C values and Foundation objects that the wrapper makes, and the run loop's
// source and timer. It writes no diagnostic: the wrapper checks what it hands back.
#pragma once

#include <cstddef>

#include "objc.h"

namespace objc_foundation {

enum FoundationClass : int { kNSString, kNSNumber, kNSArray, kNSDictionary, kNSRunLoop, kNSCount };

enum FoundationSel : int {
    kStringWithCString,
    kDefaultCStringEncoding,
    kGetCString,
    kNumberWithInt,
    kIntValue,
    kArrayWithObjects,
    kObjectEnumerator,
    kNextObject,
    kDictionaryWithObjects,
    kLocalizedDescription,
    kCode,
    kCurrentRunLoop,
    kRun,
    kRelease,
    kFoundationSelCount
};

// Index for index with quillrun_names::kRunLoopNames.
enum RunLoopSym : int {
    kCFRunLoopGetCurrent,
    kCFRunLoopSourceCreate,
    kCFRunLoopAddSource,
    kCFRunLoopSourceSignal,
    kCFRunLoopTimerCreate,
    kCFRunLoopAddTimer,
    kCFAbsoluteTimeGetCurrent,
    kCommonModes,
    kAllocatorDefault,
    kRunLoopSymCount
};

// ---- Binding, one name at a time; process-wide, as the wrapper is ----
void BeginBinding(objcLib* lib);
bool BindClass(FoundationClass cls);
bool BindSelector(FoundationSel sel);
bool BindRunLoopSymbol(RunLoopSym sym);
void Unbind();
bool IsBound();

// ---- Objects ----
// A string from a C string in the default C-string encoding, or none if it cannot be made.
id MakeString(const char* text);
// Copies a string into buf, bounded and terminated; false and buf untouched without a string. A
// longer string is cut to size - 1 bytes at a character boundary; one that cannot be converted
// leaves an empty text.
bool CopyString(id str, char* buf, size_t size);
id MakeNumber(int value);
int NumberValue(id number);  // 0 without a number
void Release(id object);     // nothing without an object
id MakeArray(const id* objects, size_t count);
id MakeDictionary(const id* values, const id* keys, size_t count);
id ObjectEnumerator(id collection);
id NextObject(id enumerator);
id LocalizedDescription(id error);
long ErrorCode(id error);
id CurrentRunLoop();
void RunRunLoop(id run_loop);

// ---- The run loop ----
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;

CFRunLoopRef CurrentCFRunLoop();
// A source that calls `perform` on the pass after it was signalled, or none.
CFRunLoopSourceRef NewPerformSource(void (*perform)(void* info));
// A timer that signals `source` every `interval` seconds from now on, or none.
CFRunLoopTimerRef NewSignallingTimer(CFRunLoopSourceRef source, double interval);
// Both in the run loop's common modes.
void AddSource(CFRunLoopRef loop, CFRunLoopSourceRef source);
void AddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer);

}  // namespace objc_foundation
