#include "iPhoneSimulator-wrapper.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"

namespace client_cpp = iPhoneSimulatorRemoteClient_CPP;

TimerData g_timer = {nullptr, nullptr};

namespace {

constexpr char kSourceTag[] = "src/iPhoneSimulator-wrapper.cpp";
constexpr int32_t max_args = 256;

// ---- Core Foundation run loop, with the platform's layouts ----
typedef long CFIndex;
typedef const void* CFStringRef;
typedef const void* CFAllocatorRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;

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

const auto& runloop_names = quillrun_names::kRunLoopNames;
static_assert(runloop_names.size() == kRunLoopSymCount, "one name for every run-loop symbol");

// ---- Foundation classes and selectors ----
enum FoundationClass : int { kNSString, kNSNumber, kNSArray, kNSDictionary, kNSRunLoop, kNSCount };

const char* const foundation_class_names[] = {"NSString", "NSNumber", "NSArray", "NSDictionary",
                                              "NSRunLoop"};
static_assert(std::size(foundation_class_names) == kNSCount, "one name for every class");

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

bool BindRunLoop(objcLib* lib) {
    bool ok = true;
    for (int i = 0; i < kRunLoopSymCount; ++i) {
        g_foundation.runloop_syms[i] = dlsym(lib->dl_handle, runloop_names[i]);
        if (!QR_CHECK(g_foundation.runloop_syms[i] != nullptr,
                      "runloop_syms[i]=dlsym(lib->dl_handle,runloop_names[i])")) {
            ok = false;
        }
    }
    return ok;
}

bool BindFoundation(objcLib* lib) {
    g_foundation.lib = lib;
    bool ok = true;
    for (int i = 0; i < kNSCount; ++i) {
        g_foundation.classes[i] = objc_getClass(lib, foundation_class_names[i]);
        if (!QR_CHECK(g_foundation.classes[i] != nullptr,
                      "classes[i]=objc_getClass(lib,foundation_class_names[i])")) {
            ok = false;
        }
    }
    for (int i = 0; i < kFoundationSelCount; ++i) {
        g_foundation.sels[i] = sel_registerName(lib, foundation_sel_names[i]);
        if (!QR_CHECK(g_foundation.sels[i] != nullptr,
                      "sels[i]=sel_registerName(lib,foundation_sel_names[i])")) {
            ok = false;
        }
    }
    return BindRunLoop(lib) && ok;
}

unsigned long DefaultCStringEncoding() {
    return SendToClass<unsigned long>(kNSString, kDefaultCStringEncoding);
}

// A Foundation string from a C string, or none if it cannot be made.
id MakeString(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    return SendToClass<id, const char*, unsigned long>(kNSString, kStringWithCString, text,
                                                       DefaultCStringEncoding());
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

// Copies a Foundation string into buf, bounded and terminated; false and buf untouched without a
// string. A longer string is cut to size - 1 bytes at a character boundary; one that cannot be
// converted leaves an empty text.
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

client_cpp::RemoteClient* Client(SimulatorWrapper* wrapper) {
    return &wrapper->client;
}

// Sends a text setter with a text made from `text`; nothing if the text cannot be made.
template <typename TextSetter>
void SetText(SimulatorWrapper* wrapper, id receiver, TextSetter setter, const char* text) {
    id ns_text = MakeString(text);
    if (ns_text != nullptr) {
        setter(Client(wrapper), receiver, ns_text);
    }
}

// Makes a text of each entry's name and value; false at the first entry that cannot be made.
bool MakeEnvironmentTexts(const char* const* env, size_t count, id* keys, id* values) {
    for (size_t i = 0; i < count; ++i) {
        const char* var = env[i];
        const char* eq = std::strchr(var, '=');
        if (!QR_CHECK(eq != nullptr, "eq=strchr(var,'=')")) {
            return false;
        }
        const std::string name(var, static_cast<size_t>(eq - var));
        keys[i] = MakeString(name.c_str());
        values[i] = MakeString(eq + 1);
        if (keys[i] == nullptr || values[i] == nullptr) {
            return false;
        }
    }
    return true;
}

void TimerCallout(CFRunLoopTimerRef, void* info) {
    RunLoopFunc<void (*)(CFRunLoopSourceRef)>(kCFRunLoopSourceSignal)(
        static_cast<CFRunLoopSourceRef>(info));
}

CFRunLoopSourceRef AddTimerSource(CFRunLoopRef loop) {
    CFRunLoopSourceContext context = {};
    context.version = 0;
    context.perform = &PerformTimer;
    auto create =
        RunLoopFunc<CFRunLoopSourceRef (*)(CFAllocatorRef, CFIndex, CFRunLoopSourceContext*)>(
            kCFRunLoopSourceCreate);
    CFRunLoopSourceRef source =
        create(RunLoopConstant<CFAllocatorRef>(kAllocatorDefault), 0, &context);
    if (!QR_CHECK(source != nullptr,
                  "source=CFRunLoopSourceCreate(kCFAllocatorDefault,0,&context)")) {
        return nullptr;
    }
    RunLoopFunc<void (*)(CFRunLoopRef, CFRunLoopSourceRef, CFStringRef)>(kCFRunLoopAddSource)(
        loop, source, RunLoopConstant<CFStringRef>(kCommonModes));
    return source;
}

bool AddRepeatingTimer(CFRunLoopRef loop, CFRunLoopSourceRef source, double interval) {
    CFRunLoopTimerContext context = {};
    context.version = 0;
    context.info = source;
    auto create =
        RunLoopFunc<CFRunLoopTimerRef (*)(CFAllocatorRef, double, double, unsigned long, CFIndex,
                                          CFRunLoopTimerCallBack, CFRunLoopTimerContext*)>(
            kCFRunLoopTimerCreate);
    const double now = RunLoopFunc<double (*)()>(kCFAbsoluteTimeGetCurrent)();
    CFRunLoopTimerRef timer = create(RunLoopConstant<CFAllocatorRef>(kAllocatorDefault), now,
                                     interval, 0, 0, &TimerCallout, &context);
    if (!QR_CHECK(timer != nullptr,
                  "timer=CFRunLoopTimerCreate(kCFAllocatorDefault,now,interval,0,0,TimerCallout,&"
                  "context)")) {
        return false;
    }
    RunLoopFunc<void (*)(CFRunLoopRef, CFRunLoopTimerRef, CFStringRef)>(kCFRunLoopAddTimer)(
        loop, timer, RunLoopConstant<CFStringRef>(kCommonModes));
    return true;
}

}  // namespace

// ---- Lifetime ----

bool InitWrapper(SimulatorWrapper* wrapper, const char* framework_path) {
    if (!InitObjcLib(&wrapper->lib, framework_path)) {
        return false;
    }
    if (!client_cpp::InitClient(&wrapper->client, &wrapper->lib)) {
        FreeObjcLib(&wrapper->lib);
        return false;
    }
    if (!BindFoundation(&wrapper->lib)) {
        client_cpp::FreeClient(&wrapper->client);
        FreeObjcLib(&wrapper->lib);
        g_foundation = {};
        return false;
    }
    return true;
}

void FreeWrapper(SimulatorWrapper* wrapper) {
    client_cpp::FreeClient(&wrapper->client);
    FreeObjcLib(&wrapper->lib);
    g_foundation = {};
}

// ---- SDK roots and application specifiers ----

id GetDefaultRoot(SimulatorWrapper* wrapper) {
    return client_cpp::defaultRoot(Client(wrapper));
}

void EnumKnownRoots(SimulatorWrapper* wrapper, void* context, EnumRootsCallback callback) {
    id roots = client_cpp::knownRoots(Client(wrapper));
    if (roots == nullptr) {
        return;
    }
    id enumerator = Send<id>(roots, kObjectEnumerator);
    if (enumerator == nullptr) {
        return;
    }
    for (id root = Send<id>(enumerator, kNextObject); root != nullptr;
         root = Send<id>(enumerator, kNextObject)) {
        callback(context, root);
    }
}

void GetRootSdkVersion(SimulatorWrapper* wrapper, id root, char* buf, size_t size) {
    CopyString(client_cpp::sdkVersion(Client(wrapper), root), buf, size);
}

id SpecifierWithApplicationPath(SimulatorWrapper* wrapper, const char* path) {
    id text = MakeString(path);
    return text != nullptr ? client_cpp::specifierWithApplicationPath(Client(wrapper), text)
                           : nullptr;
}

id SpecifierWithApplicationBundleIdentifier(SimulatorWrapper* wrapper, const char* identifier) {
    id text = MakeString(identifier);
    return text != nullptr
               ? client_cpp::specifierWithApplicationBundleIdentifier(Client(wrapper), text)
               : nullptr;
}

// ---- Session configuration ----

id NewSessionConfig(SimulatorWrapper* wrapper) {
    return client_cpp::NewSessionConfigObject(Client(wrapper));
}

void ReleaseSessionConfig(SimulatorWrapper*, id config) {
    Release(config);
}

void SetApplicationToSimulateOnStart(SimulatorWrapper* wrapper, id config, id specifier) {
    client_cpp::setApplicationToSimulateOnStart(Client(wrapper), config, specifier);
}

void SetSimulatedSystemRoot(SimulatorWrapper* wrapper, id config, id root) {
    client_cpp::setSimulatedSystemRoot(Client(wrapper), config, root);
}

void SetShouldWaitForDebugger(SimulatorWrapper* wrapper, id config, int flag) {
    client_cpp::setSimulatedApplicationShouldWaitForDebugger(Client(wrapper), config,
                                                             flag != 0 ? 1 : 0);
}

void SetLaunchArgs(SimulatorWrapper* wrapper, id config, int32_t argc, const char* const* argv) {
    if (!QR_CHECK(argc < max_args, "argc<max_args") || !QR_CHECK(argc >= 0, "argc>=0")) {
        return;
    }
    id objects[max_args];
    size_t count = 0;
    for (int32_t i = 0; i < argc; ++i) {
        id ns_arg = MakeString(argv[i]);
        if (QR_CHECK(ns_arg != nullptr,
                     "ns_arg=[NSString stringWithCString: argv[i] encoding: "
                     "[NSString defaultCStringEncoding]]")) {
            objects[count++] = ns_arg;
        }
    }
    id array = MakeArray(objects, count);
    if (!QR_CHECK(array != nullptr, "array=[NSArray arrayWithObjects: objects count: argc]")) {
        return;
    }
    client_cpp::setSimulatedApplicationLaunchArgs(Client(wrapper), config, array);
}

void SetLaunchEnvironment(SimulatorWrapper* wrapper, id config, const char* const* env) {
    if (!QR_CHECK(wrapper != nullptr && config != nullptr && env != nullptr,
                  "wrapper&&config&&environ")) {
        return;
    }
    size_t count = 0;
    while (env[count] != nullptr) {
        ++count;
    }
    // At least one slot each, so that an empty environment is not taken for a failed allocation.
    id* keys = static_cast<id*>(std::calloc(count + 1, sizeof(id)));
    id* values = static_cast<id*>(std::calloc(count + 1, sizeof(id)));
    if (keys == nullptr || values == nullptr) {
        QR_NO_MEMORY();
    } else if (MakeEnvironmentTexts(env, count, keys, values)) {
        id dictionary = MakeDictionary(values, keys, count);
        if (dictionary != nullptr) {
            client_cpp::setSimulatedApplicationLaunchEnvironment(Client(wrapper), config,
                                                                 dictionary);
        }
    }
    // The texts are autoreleased by the constructors; only the arrays are ours.
    std::free(keys);
    std::free(values);
}

void SetDeviceFamily(SimulatorWrapper* wrapper, id config, int family) {
    client_cpp::setSimulatedDeviceFamily(Client(wrapper), config, MakeNumber(family));
}

void SetLocalizedClientName(SimulatorWrapper* wrapper, id config, const char* name) {
    SetText(wrapper, config, client_cpp::setLocalizedClientName, name);
}

void SetStdOutPath(SimulatorWrapper* wrapper, id config, const char* path) {
    SetText(wrapper, config, client_cpp::setSimulatedApplicationStdOutPath, path);
}

void SetStdErrPath(SimulatorWrapper* wrapper, id config, const char* path) {
    SetText(wrapper, config, client_cpp::setSimulatedApplicationStdErrPath, path);
}

id GetApplicationToSimulateOnStart(SimulatorWrapper* wrapper, id config) {
    return client_cpp::applicationToSimulateOnStart(Client(wrapper), config);
}

id GetSimulatedSystemRoot(SimulatorWrapper* wrapper, id config) {
    return client_cpp::simulatedSystemRoot(Client(wrapper), config);
}

bool GetShouldWaitForDebugger(SimulatorWrapper* wrapper, id config) {
    return client_cpp::simulatedApplicationShouldWaitForDebugger(Client(wrapper), config) != 0;
}

int GetDeviceFamily(SimulatorWrapper* wrapper, id config) {
    return NumberValue(client_cpp::simulatedDeviceFamily(Client(wrapper), config));
}

void GetLocalizedClientName(SimulatorWrapper* wrapper, id config, char* buf, size_t size) {
    CopyString(client_cpp::localizedClientName(Client(wrapper), config), buf, size);
}

void GetStdOutPath(SimulatorWrapper* wrapper, id config, char* buf, size_t size) {
    CopyString(client_cpp::simulatedApplicationStdOutPath(Client(wrapper), config), buf, size);
}

void GetStdErrPath(SimulatorWrapper* wrapper, id config, char* buf, size_t size) {
    CopyString(client_cpp::simulatedApplicationStdErrPath(Client(wrapper), config), buf, size);
}

// ---- Session ----

id NewSession(SimulatorWrapper* wrapper) {
    return client_cpp::NewSessionObject(Client(wrapper));
}

void ReleaseSession(SimulatorWrapper*, id session) {
    Release(session);
}

void AttachDelegate(SimulatorWrapper* wrapper, id session,
                    DTiPhoneSimulatorSessionDelegateW* record) {
    client_cpp::SetSessionDelegate(Client(wrapper), session, &record->wrappee);
}

void DetachDelegate(DTiPhoneSimulatorSessionDelegateW* record) {
    client_cpp::DetachInstance(&record->wrappee);
}

DTiPhoneSimulatorSessionDelegateW* GetSessionDelegate(SimulatorWrapper* wrapper, id session) {
    client_cpp::DTiPhoneSimulatorSessionDelegate* wrappee =
        client_cpp::FindDelegate(client_cpp::delegate(Client(wrapper), session));
    return wrappee != nullptr ? CastFromMember_wrappee(wrappee) : nullptr;
}

bool RequestStart(SimulatorWrapper* wrapper, id session, id config, int32_t* code, char* text,
                  size_t text_size, double timeout) {
    id error = nullptr;
    const bool wants_error = code != nullptr || text != nullptr;
    const bool result =
        client_cpp::requestStartWithConfig_timeout_error(Client(wrapper), session, config, timeout,
                                                         wants_error ? &error : nullptr) != 0;
    if (error != nullptr) {
        if (text != nullptr) {
            CopyString(Send<id>(error, kLocalizedDescription), text, text_size);
        }
        if (code != nullptr) {
            *code = static_cast<int32_t>(Send<long>(error, kCode));
        }
    }
    return result;
}

void RequestEnd(SimulatorWrapper* wrapper, id session, double timeout) {
    client_cpp::requestEndWithTimeout(Client(wrapper), session, timeout);
}

int GetApplicationPID(SimulatorWrapper* wrapper, id session) {
    return NumberValue(client_cpp::simulatedApplicationPID(Client(wrapper), session));
}

void SetApplicationPID(SimulatorWrapper* wrapper, id session, int pid) {
    client_cpp::setSimulatedApplicationPID(Client(wrapper), session, MakeNumber(pid));
}

int32_t GetLifecycleProgress(SimulatorWrapper* wrapper, id session) {
    // The framework's 64-bit value, read as its low 32 bits.
    const uint64_t progress = client_cpp::sessionLifecycleProgress(Client(wrapper), session);
    return static_cast<int32_t>(static_cast<uint32_t>(progress));
}

void SetLifecycleProgress(SimulatorWrapper* wrapper, id session, uint32_t progress) {
    client_cpp::setSessionLifecycleProgress(Client(wrapper), session, progress);
}

id GetSessionConfig(SimulatorWrapper* wrapper, id session) {
    return client_cpp::sessionConfig(Client(wrapper), session);
}

void SetSessionConfig(SimulatorWrapper* wrapper, id session, id config) {
    client_cpp::setSessionConfig(Client(wrapper), session, config);
}

void GetUuid(SimulatorWrapper* wrapper, id session, char* buf, size_t size) {
    CopyString(client_cpp::uuid(Client(wrapper), session), buf, size);
}

void SetUuid(SimulatorWrapper* wrapper, id session, const char* text) {
    SetText(wrapper, session, client_cpp::setUuid, text);
}

// ---- Delegate records ----

void InitDelegateW(DTiPhoneSimulatorSessionDelegateW* record, WrapperDidEndFn didEnd,
                   WrapperDidStartFn didStart) {
    record->didEnd = didEnd;
    record->didStart = didStart;
    client_cpp::Init(&record->wrappee, &WrappeeDidEnd, &WrappeeDidStart);
}

DTiPhoneSimulatorSessionDelegateW* CastFromMember_wrappee(
    client_cpp::DTiPhoneSimulatorSessionDelegate* wrappee) {
    return reinterpret_cast<DTiPhoneSimulatorSessionDelegateW*>(
        reinterpret_cast<char*>(wrappee) - offsetof(DTiPhoneSimulatorSessionDelegateW, wrappee));
}

void Read_NSError(id error, int32_t* code, char* text, size_t text_size) {
    // Cleared first: an error without a description must not hand on older buffer contents.
    if (text != nullptr && text_size > 0) {
        text[0] = '\0';
    }
    if (error == nullptr) {
        return;
    }
    if (text != nullptr) {
        CopyString(Send<id>(error, kLocalizedDescription), text, text_size);
    }
    if (code != nullptr) {
        *code = static_cast<int32_t>(Send<long>(error, kCode));
    }
}

namespace {

// What a handler gets for a callback's error object: its code and text, or 0 and none.
class HandlerError {
  public:
    explicit HandlerError(id error) {
        if (error != nullptr) {
            Read_NSError(error, &code_, buffer_, sizeof buffer_);
            text_ = buffer_;
        }
    }
    HandlerError(const HandlerError&) = delete;
    HandlerError& operator=(const HandlerError&) = delete;

    int32_t code() const { return code_; }
    const char* text() const { return text_; }

  private:
    int32_t code_ = 0;
    char buffer_[kErrorTextSize];
    const char* text_ = nullptr;
};

}  // namespace

void WrappeeDidEnd(client_cpp::DTiPhoneSimulatorSessionDelegate* wrappee, id session, id error) {
    DTiPhoneSimulatorSessionDelegateW* record = CastFromMember_wrappee(wrappee);
    if (record->didEnd == nullptr) {
        return;
    }
    const HandlerError handler_error(error);
    record->didEnd(record, session, handler_error.code(), handler_error.text());
}

void WrappeeDidStart(client_cpp::DTiPhoneSimulatorSessionDelegate* wrappee, id session,
                     int8_t started, id error) {
    DTiPhoneSimulatorSessionDelegateW* record = CastFromMember_wrappee(wrappee);
    if (record->didStart == nullptr) {
        return;
    }
    const HandlerError handler_error(error);
    record->didStart(record, session, started != 0 ? 1 : 0, handler_error.code(),
                     handler_error.text());
}

// ---- Run loop with one periodic callback ----

TimerData* InitTimerData(void* context, TimerFunc func) {
    if (!QR_CHECK(g_timer.func == nullptr, "g_timer.func==0") ||
        !QR_CHECK(func != nullptr, "func!=0")) {
        return nullptr;
    }
    g_timer.context = context;
    g_timer.func = func;
    return &g_timer;
}

bool StartTimer(void* context, TimerFunc func, double interval) {
    if (!QR_CHECK(g_foundation.lib != nullptr, "g_foundation.lib")) {
        return false;
    }
    TimerData* td = InitTimerData(context, func);
    if (!QR_CHECK(td != nullptr, "td=InitTimerData(context,func)")) {
        return false;
    }
    CFRunLoopRef loop = RunLoopFunc<CFRunLoopRef (*)()>(kCFRunLoopGetCurrent)();
    CFRunLoopSourceRef source = AddTimerSource(loop);
    if (source == nullptr || !AddRepeatingTimer(loop, source, interval)) {
        ClearTimerData(td);
        return false;
    }
    return true;
}

void PerformTimer(void*) {
    if (!QR_CHECK(g_timer.func != nullptr, "g_timer.func")) {
        return;
    }
    g_timer.func(g_timer.context);
}

void ClearTimerData(TimerData* td) {
    if (!QR_CHECK(td == &g_timer, "td==&g_timer")) {
        return;
    }
    td->func = nullptr;
}

void RunWithTimer(SimulatorWrapper*, void* context, TimerFunc func, double interval) {
    if (g_foundation.lib == nullptr) {
        return;
    }
    id loop = SendToClass<id>(kNSRunLoop, kCurrentRunLoop);
    if (loop != nullptr && StartTimer(context, func, interval)) {
        Send<void>(loop, kRun);
    }
}
