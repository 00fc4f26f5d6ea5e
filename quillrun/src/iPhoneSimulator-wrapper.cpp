#include "iPhoneSimulator-wrapper.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "objc_foundation.h"

namespace client_cpp = iPhoneSimulatorRemoteClient_CPP;
namespace ns = objc_foundation;

// The one timer slot of the process. A non-null func marks it as taken, whatever context holds.
TimerData g_timer = {nullptr, nullptr};

namespace {

constexpr char kSourceTag[] = "src/iPhoneSimulator-wrapper.cpp";
// Size of the stack array in SetLaunchArgs; the check there is strict, so 255 arguments is the
// most it takes.
constexpr int32_t max_args = 256;

// Each name bound and checked, all of them tried.
bool BindFoundation(objcLib* lib) {
    ns::BeginBinding(lib);
    bool ok = true;
    for (int i = 0; i < ns::kNSCount; ++i) {
        if (!QR_CHECK(ns::BindClass(static_cast<ns::FoundationClass>(i)),
                      "classes[i]=objc_getClass(lib,foundation_class_names[i])")) {
            ok = false;
        }
    }
    for (int i = 0; i < ns::kFoundationSelCount; ++i) {
        if (!QR_CHECK(ns::BindSelector(static_cast<ns::FoundationSel>(i)),
                      "sels[i]=sel_registerName(lib,foundation_sel_names[i])")) {
            ok = false;
        }
    }
    for (int i = 0; i < ns::kRunLoopSymCount; ++i) {
        if (!QR_CHECK(ns::BindRunLoopSymbol(static_cast<ns::RunLoopSym>(i)),
                      "runloop_syms[i]=dlsym(lib->dl_handle,runloop_names[i])")) {
            ok = false;
        }
    }
    return ok;
}

client_cpp::RemoteClient* Client(SimulatorWrapper* wrapper) {
    return &wrapper->client;
}

// Sends a text setter with a text made from `text`; nothing if the text cannot be made.
template <typename TextSetter>
void SetText(SimulatorWrapper* wrapper, id receiver, TextSetter setter, const char* text) {
    id ns_text = ns::MakeString(text);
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
        keys[i] = ns::MakeString(name.c_str());
        values[i] = ns::MakeString(eq + 1);
        if (keys[i] == nullptr || values[i] == nullptr) {
            return false;
        }
    }
    return true;
}

// A source that runs PerformTimer and a repeating timer that signals it, both in the current
// run loop.
bool AddTimerToCurrentLoop(double interval) {
    ns::CFRunLoopRef loop = ns::CurrentCFRunLoop();
    ns::CFRunLoopSourceRef source = ns::NewPerformSource(&PerformTimer);
    if (!QR_CHECK(source != nullptr,
                  "source=CFRunLoopSourceCreate(kCFAllocatorDefault,0,&context)")) {
        return false;
    }
    ns::AddSource(loop, source);
    ns::CFRunLoopTimerRef timer = ns::NewSignallingTimer(source, interval);
    if (!QR_CHECK(timer != nullptr,
                  "timer=CFRunLoopTimerCreate(kCFAllocatorDefault,now,interval,0,0,TimerCallout,&"
                  "context)")) {
        return false;
    }
    ns::AddTimer(loop, timer);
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
        ns::Unbind();
        return false;
    }
    return true;
}

void FreeWrapper(SimulatorWrapper* wrapper) {
    client_cpp::FreeClient(&wrapper->client);
    FreeObjcLib(&wrapper->lib);
    ns::Unbind();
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
    id enumerator = ns::ObjectEnumerator(roots);
    if (enumerator == nullptr) {
        return;
    }
    for (id root = ns::NextObject(enumerator); root != nullptr; root = ns::NextObject(enumerator)) {
        callback(context, root);
    }
}

void GetRootSdkVersion(SimulatorWrapper* wrapper, id root, char* buf, size_t size) {
    ns::CopyString(client_cpp::sdkVersion(Client(wrapper), root), buf, size);
}

id SpecifierWithApplicationPath(SimulatorWrapper* wrapper, const char* path) {
    id text = ns::MakeString(path);
    return text != nullptr ? client_cpp::specifierWithApplicationPath(Client(wrapper), text)
                           : nullptr;
}

id SpecifierWithApplicationBundleIdentifier(SimulatorWrapper* wrapper, const char* identifier) {
    id text = ns::MakeString(identifier);
    return text != nullptr
               ? client_cpp::specifierWithApplicationBundleIdentifier(Client(wrapper), text)
               : nullptr;
}

// ---- Session configuration ----

id NewSessionConfig(SimulatorWrapper* wrapper) {
    return client_cpp::NewSessionConfigObject(Client(wrapper));
}

void ReleaseSessionConfig(SimulatorWrapper*, id config) {
    ns::Release(config);
}

void SetApplicationToSimulateOnStart(SimulatorWrapper* wrapper, id config, id specifier) {
    client_cpp::setApplicationToSimulateOnStart(Client(wrapper), config, specifier);
}

void SetSimulatedSystemRoot(SimulatorWrapper* wrapper, id config, id root) {
    client_cpp::setSimulatedSystemRoot(Client(wrapper), config, root);
}

void SetShouldWaitForDebugger(SimulatorWrapper* wrapper, id config, int flag) {
    // Any nonzero flag is passed as 1; a value such as 256 would become 0 if it were cut to one
    // byte.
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
        id ns_arg = ns::MakeString(argv[i]);
        if (QR_CHECK(ns_arg != nullptr,
                     "ns_arg=[NSString stringWithCString: argv[i] encoding: "
                     "[NSString defaultCStringEncoding]]")) {
            objects[count++] = ns_arg;
        }
    }
    id array = ns::MakeArray(objects, count);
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
        id dictionary = ns::MakeDictionary(values, keys, count);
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
    client_cpp::setSimulatedDeviceFamily(Client(wrapper), config, ns::MakeNumber(family));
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
    return ns::NumberValue(client_cpp::simulatedDeviceFamily(Client(wrapper), config));
}

void GetLocalizedClientName(SimulatorWrapper* wrapper, id config, char* buf, size_t size) {
    ns::CopyString(client_cpp::localizedClientName(Client(wrapper), config), buf, size);
}

void GetStdOutPath(SimulatorWrapper* wrapper, id config, char* buf, size_t size) {
    ns::CopyString(client_cpp::simulatedApplicationStdOutPath(Client(wrapper), config), buf, size);
}

void GetStdErrPath(SimulatorWrapper* wrapper, id config, char* buf, size_t size) {
    ns::CopyString(client_cpp::simulatedApplicationStdErrPath(Client(wrapper), config), buf, size);
}

// ---- Session ----

id NewSession(SimulatorWrapper* wrapper) {
    return client_cpp::NewSessionObject(Client(wrapper));
}

void ReleaseSession(SimulatorWrapper*, id session) {
    ns::Release(session);
}

void AttachDelegate(SimulatorWrapper* wrapper, id session,
                    DTiPhoneSimulatorSessionDelegateW* record) {
    // The session gets the address of the wrappee inside record, and callbacks compute the record
    // from it. The record must therefore have gone through InitDelegateW first, and must neither
    // move nor be freed while it is attached.
    client_cpp::SetSessionDelegate(Client(wrapper), session, &record->wrappee);
}

void DetachDelegate(DTiPhoneSimulatorSessionDelegateW* record) {
    client_cpp::DetachInstance(&record->wrappee);
}

DTiPhoneSimulatorSessionDelegateW* GetSessionDelegate(SimulatorWrapper* wrapper, id session) {
    client_cpp::DTiPhoneSimulatorSessionDelegate* wrappee =
        client_cpp::FindDelegate(client_cpp::delegate(Client(wrapper), session));
    // Null has to be caught before the cast, which subtracts the member offset and could turn it
    // into a bad non-null pointer.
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
            ns::CopyString(ns::LocalizedDescription(error), text, text_size);
        }
        if (code != nullptr) {
            *code = static_cast<int32_t>(ns::ErrorCode(error));
        }
    }
    return result;
}

void RequestEnd(SimulatorWrapper* wrapper, id session, double timeout) {
    client_cpp::requestEndWithTimeout(Client(wrapper), session, timeout);
}

int GetApplicationPID(SimulatorWrapper* wrapper, id session) {
    return ns::NumberValue(client_cpp::simulatedApplicationPID(Client(wrapper), session));
}

void SetApplicationPID(SimulatorWrapper* wrapper, id session, int pid) {
    client_cpp::setSimulatedApplicationPID(Client(wrapper), session, ns::MakeNumber(pid));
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
    ns::CopyString(client_cpp::uuid(Client(wrapper), session), buf, size);
}

void SetUuid(SimulatorWrapper* wrapper, id session, const char* text) {
    SetText(wrapper, session, client_cpp::setUuid, text);
}

// ---- Delegate records ----

void InitDelegateW(DTiPhoneSimulatorSessionDelegateW* record, WrapperDidEndFn didEnd,
                   WrapperDidStartFn didStart) {
    record->didEnd = didEnd;
    record->didStart = didStart;
    // The client is given two fixed functions, not the handlers; didEnd and didStart may be null,
    // in which case the event is dropped.
    client_cpp::Init(&record->wrappee, &WrappeeDidEnd, &WrappeeDidStart);
}

DTiPhoneSimulatorSessionDelegateW* CastFromMember_wrappee(
    client_cpp::DTiPhoneSimulatorSessionDelegate* wrappee) {
    // The wrappee is a member, so stepping back by its offset gives the record: with an offset of
    // 16, a wrappee at 0x1010 lies in the record at 0x1000. This holds only for a wrappee inside
    // such a record.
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
        ns::CopyString(ns::LocalizedDescription(error), text, text_size);
    }
    if (code != nullptr) {
        *code = static_cast<int32_t>(ns::ErrorCode(error));
    }
}

namespace {

// What a handler gets for a callback's error object: its code and text, or 0 and none.
class HandlerError {
  public:
    // A handler sees a null text for no error and an empty one for an error without a description.
    // buffer_ needs no initial value because Read_NSError terminates it first.
    explicit HandlerError(id error) {
        if (error != nullptr) {
            Read_NSError(error, &code_, buffer_, sizeof buffer_);
            text_ = buffer_;
        }
    }
    // A copy's text_ would still point into the first object's buffer_.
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
    // The text lives in handler_error on this stack frame, so a handler that needs it later must
    // copy it.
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
    // A second timer is refused while one is set; ClearTimerData has to free the slot first.
    if (!QR_CHECK(g_timer.func == nullptr, "g_timer.func==0") ||
        !QR_CHECK(func != nullptr, "func!=0")) {
        return nullptr;
    }
    g_timer.context = context;
    g_timer.func = func;
    return &g_timer;
}

bool StartTimer(void* context, TimerFunc func, double interval) {
    if (!QR_CHECK(ns::IsBound(), "g_foundation.lib")) {
        return false;
    }
    TimerData* td = InitTimerData(context, func);
    if (!QR_CHECK(td != nullptr, "td=InitTimerData(context,func)")) {
        return false;
    }
    if (!AddTimerToCurrentLoop(interval)) {
        ClearTimerData(td);
        return false;
    }
    return true;
}

void PerformTimer(void*) {
    // A firing after ClearTimerData finds no function: it is reported and skipped.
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
    if (!ns::IsBound()) {
        return;
    }
    id loop = ns::CurrentRunLoop();
    if (loop != nullptr && StartTimer(context, func, interval)) {
        ns::RunRunLoop(loop);
    }
}
