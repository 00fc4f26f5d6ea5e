#include "objc_foundation.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace objc_foundation {
namespace {

// ---- Core Foundation run loop, with the platform's layouts ----
typedef long CFIndex;
typedef const void* CFStringRef;
typedef const void* CFAllocatorRef;

struct CFRunLoopSourceContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    unsigned char (*equal)(const void* info1, const void* info2);
    unsigned long (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*perform)(void* info);
};

struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

const auto& runloop_names = quillrun_names::kRunLoopNames;
static_assert(runloop_names.size() == kRunLoopSymCount, "one name for every run-loop symbol");

const char* const foundation_class_names[] = {"NSString", "NSNumber", "NSArray", "NSDictionary",
                                              "NSRunLoop"};
static_assert(std::size(foundation_class_names) == kNSCount, "one name for every class");

const char* const foundation_sel_names[] = {
    "stringWithCString:encoding:",
    "defaultCStringEncoding",
    "getCString:maxLength:encoding:",
    "numberWithInt:",
    "intValue",
    "arrayWithObjects:count:",
    "objectEnumerator",
    "nextObject",
    "dictionaryWithObjects:forKeys:count:",
    "localizedDescription",
    "code",
    "currentRunLoop",
    "run",
    "release",
};
static_assert(std::size(foundation_sel_names) == kFoundationSelCount,
              "one name for every selector");

// Foundation and the run loop as bound by InitWrapper; the error reader and the timer have no
// wrapper argument, so the binding is process-wide like the wrapper itself.
struct Foundation {
    objcLib* lib;
    Class classes[kNSCount];
    SEL sels[kFoundationSelCount];
    void* runloop_syms[kRunLoopSymCount];
};

Foundation g_foundation = {};

template <typename R, typename... A>
R Send(id receiver, FoundationSel sel, A... args) {
    auto fn = reinterpret_cast<R (*)(id, SEL, A...)>(GetFunc_objc_msgSend(g_foundation.lib));
    return fn(receiver, g_foundation.sels[sel], args...);
}

template <typename R, typename... A>
R SendToClass(FoundationClass cls, FoundationSel sel, A... args) {
    return Send<R, A...>(reinterpret_cast<id>(g_foundation.classes[cls]), sel, args...);
}

template <typename Fn>
Fn RunLoopFunc(RunLoopSym sym) {
    return reinterpret_cast<Fn>(g_foundation.runloop_syms[sym]);
}

template <typename T>
T RunLoopConstant(RunLoopSym sym) {
    return *static_cast<const T*>(g_foundation.runloop_syms[sym]);
}

unsigned long DefaultCStringEncoding() {
    return SendToClass<unsigned long>(kNSString, kDefaultCStringEncoding);
}

constexpr unsigned long kUtf8Encoding = 4;  // NSUTF8StringEncoding
// The longest text read whole in order to hand on its start.
constexpr size_t kLongestCutText = size_t{1} << 20;

bool GetCString(id str, char* buf, size_t size, unsigned long encoding) {
    return Send<BOOL, char*, unsigned long, unsigned long>(str, kGetCString, buf, size, encoding) !=
           0;
}

// The conversion refuses a buffer too small for the whole text: the text is read whole into a
// larger one and its start, cut after a whole character, goes into buf. Empty when it cannot be
// read.
void CopyStartOfLongString(id str, char* buf, size_t size, unsigned long encoding) {
    buf[0] = '\0';
    std::vector<char> whole;
    for (size_t tried = size * 2; tried <= kLongestCutText; tried *= 2) {
        whole.assign(tried, '\0');
        if (!GetCString(str, whole.data(), whole.size(), encoding)) {
            continue;
        }
        size_t kept = std::min(strlen(whole.data()), size - 1);
        // The first byte left out must not continue a UTF-8 character that was kept in part.
        while (encoding == kUtf8Encoding && kept > 0 &&
               (static_cast<unsigned char>(whole[kept]) & 0xC0) == 0x80) {
            --kept;
        }
        memcpy(buf, whole.data(), kept);
        buf[kept] = '\0';
        return;
    }
}

void TimerCallout(CFRunLoopTimerRef, void* info) {
    RunLoopFunc<void (*)(CFRunLoopSourceRef)>(kCFRunLoopSourceSignal)(
        static_cast<CFRunLoopSourceRef>(info));
}

}  // namespace

// ---- Binding ----

void BeginBinding(objcLib* lib) {
    g_foundation = {};
    g_foundation.lib = lib;
}

bool BindClass(FoundationClass cls) {
    g_foundation.classes[cls] = objc_getClass(g_foundation.lib, foundation_class_names[cls]);
    return g_foundation.classes[cls] != nullptr;
}

bool BindSelector(FoundationSel sel) {
    g_foundation.sels[sel] = sel_registerName(g_foundation.lib, foundation_sel_names[sel]);
    return g_foundation.sels[sel] != nullptr;
}

bool BindRunLoopSymbol(RunLoopSym sym) {
    g_foundation.runloop_syms[sym] = dlsym(g_foundation.lib->dl_handle, runloop_names[sym]);
    return g_foundation.runloop_syms[sym] != nullptr;
}

void Unbind() {
    g_foundation = {};
}

bool IsBound() {
    return g_foundation.lib != nullptr;
}

// ---- Objects ----

id MakeString(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    return SendToClass<id, const char*, unsigned long>(kNSString, kStringWithCString, text,
                                                       DefaultCStringEncoding());
}

bool CopyString(id str, char* buf, size_t size) {
    if (str == nullptr || buf == nullptr || size == 0) {
        return false;
    }
    const unsigned long encoding = DefaultCStringEncoding();
    if (!GetCString(str, buf, size, encoding)) {
        CopyStartOfLongString(str, buf, size, encoding);
    }
    buf[size - 1] = '\0';
    return true;
}

id MakeNumber(int value) {
    return SendToClass<id, int>(kNSNumber, kNumberWithInt, value);
}

int NumberValue(id number) {
    return number != nullptr ? Send<int>(number, kIntValue) : 0;
}

void Release(id object) {
    if (object != nullptr) {
        Send<void>(object, kRelease);
    }
}

id MakeArray(const id* objects, size_t count) {
    return SendToClass<id, const id*, unsigned long>(kNSArray, kArrayWithObjects, objects, count);
}

id MakeDictionary(const id* values, const id* keys, size_t count) {
    return SendToClass<id, const id*, const id*, unsigned long>(
        kNSDictionary, kDictionaryWithObjects, values, keys, count);
}

id ObjectEnumerator(id collection) {
    return Send<id>(collection, kObjectEnumerator);
}

id NextObject(id enumerator) {
    return Send<id>(enumerator, kNextObject);
}

id LocalizedDescription(id error) {
    return Send<id>(error, kLocalizedDescription);
}

long ErrorCode(id error) {
    return Send<long>(error, kCode);
}

id CurrentRunLoop() {
    return SendToClass<id>(kNSRunLoop, kCurrentRunLoop);
}

void RunRunLoop(id run_loop) {
    Send<void>(run_loop, kRun);
}

// ---- The run loop ----

CFRunLoopRef CurrentCFRunLoop() {
    return RunLoopFunc<CFRunLoopRef (*)()>(kCFRunLoopGetCurrent)();
}

CFRunLoopSourceRef NewPerformSource(void (*perform)(void* info)) {
    CFRunLoopSourceContext context = {};
    context.version = 0;
    context.perform = perform;
    auto create =
        RunLoopFunc<CFRunLoopSourceRef (*)(CFAllocatorRef, CFIndex, CFRunLoopSourceContext*)>(
            kCFRunLoopSourceCreate);
    return create(RunLoopConstant<CFAllocatorRef>(kAllocatorDefault), 0, &context);
}

CFRunLoopTimerRef NewSignallingTimer(CFRunLoopSourceRef source, double interval) {
    CFRunLoopTimerContext context = {};
    context.version = 0;
    context.info = source;
    auto create =
        RunLoopFunc<CFRunLoopTimerRef (*)(CFAllocatorRef, double, double, unsigned long, CFIndex,
                                          CFRunLoopTimerCallBack, CFRunLoopTimerContext*)>(
            kCFRunLoopTimerCreate);
    const double now = RunLoopFunc<double (*)()>(kCFAbsoluteTimeGetCurrent)();
    return create(RunLoopConstant<CFAllocatorRef>(kAllocatorDefault), now, interval, 0, 0,
                  &TimerCallout, &context);
}

void AddSource(CFRunLoopRef loop, CFRunLoopSourceRef source) {
    RunLoopFunc<void (*)(CFRunLoopRef, CFRunLoopSourceRef, CFStringRef)>(kCFRunLoopAddSource)(
        loop, source, RunLoopConstant<CFStringRef>(kCommonModes));
}

void AddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer) {
    RunLoopFunc<void (*)(CFRunLoopRef, CFRunLoopTimerRef, CFStringRef)>(kCFRunLoopAddTimer)(
        loop, timer, RunLoopConstant<CFStringRef>(kCommonModes));
}

}  // namespace objc_foundation
