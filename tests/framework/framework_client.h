// The framework as quillrun sees it: opened by path, with the runtime reached only through
// the library handle.
#pragma once

#include <dlfcn.h>
#include <objcrt/runtime.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quillrun_bound_names.h"

namespace simfw_test {

// How long to wait for something that will happen: only a starved, loaded machine gets near it.
constexpr double kPatience = 30.0;

// The runtime names as strings, to sit beside RunLoopNames().
inline const std::vector<std::string>& RuntimeNames() {
    // A function-local static is filled on the first call and then lives until the process ends,
    // so the returned reference stays valid and callers may keep it.
    static const std::vector<std::string> names(quillrun_names::kRuntimeNames.begin(),
                                                quillrun_names::kRuntimeNames.end());
    return names;
}

// The run-loop names quillrun resolves, and those these tests resolve besides, through the same
// handle.
inline const std::vector<std::string>& RunLoopNames() {
    // The lambda lets the joined list be built in one initialiser, so the static can be const and
    // is put together only once.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all(quillrun_names::kRunLoopNames.begin(),
                                     quillrun_names::kRunLoopNames.end());
        // These go after the names from kRunLoopNames. Runtime::runInMode, stop, getMain and
        // defaultMode are looked up under these four, so a check over this list covers them too.
        all.insert(all.end(), {"CFRunLoopGetMain", "kCFRunLoopDefaultMode", "CFRunLoopRunInMode",
                               "CFRunLoopStop"});
        return all;
    }();
    return names;
}

// Only an unset TOOLS_SYSROOT_DIR falls back to the compiled-in FRAMEWORK_SYSROOT_DIR. With the
// variable at /opt/root the result starts with /opt/root/Applications/Xcode.app. Nothing here
// checks that the file exists; a wrong path shows up as a failed dlopen.
inline std::string FrameworkFile() {
    const char* sysroot = getenv("TOOLS_SYSROOT_DIR");
    return std::string(sysroot ? sysroot : FRAMEWORK_SYSROOT_DIR) +
           "/Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/"
           "Developer/Library/PrivateFrameworks/iPhoneSimulatorRemoteClient.framework/Versions/"
           "A/iPhoneSimulatorRemoteClient";
}

// Functions resolved through the framework's handle.
struct Runtime {
    // Null means that the library did not open. The function pointers below have no initialisers
    // and are set only after a successful open, so check this field before using any other.
    void* handle = nullptr;
    Class (*getClass)(const char*);
    Class (*getMetaClass)(const char*);
    SEL (*registerName)(const char*);
    // Kept untyped because objc_msgSend has no single signature: each call has to go through a
    // pointer of the called method's own type, which Send builds.
    void* msgSend;
    Method (*getInstanceMethod)(Class, SEL);
    // Returns an allocated array that the caller has to free; the count comes back through the
    // second argument.
    Method* (*copyMethodList)(Class, unsigned int*);
    unsigned int (*numberOfArguments)(Method);
    void (*returnType)(Method, char*, size_t);
    void (*argumentType)(Method, unsigned int, char*, size_t);
    const char* (*typeEncoding)(Method);
    Protocol* (*getProtocol)(const char*);
    const char* (*protocolName)(Protocol*);
    Class (*allocateClassPair)(Class, const char*, size_t);
    BOOL (*addMethod)(Class, SEL, IMP, const char*);
    void (*registerClassPair)(Class);
    int32_t (*runInMode)(CFStringRef, CFTimeInterval, Boolean);
    void (*stop)(CFRunLoopRef);
    CFRunLoopRef (*getMain)();
    // The address of the library's constant, not the mode itself, so callers dereference it when
    // they pass the mode to runInMode.
    const CFStringRef* defaultMode;

    // The call signature is deduced from the arguments as written, with no conversion to what the
    // method declares. An index must therefore be 0ul and a time-out -1.0: a plain 0 or -1 would
    // be passed as an int. R has to be named whenever the method returns something other than an
    // object.
    template <typename R = id, typename... A>
    R Send(id receiver, const char* selector, A... args) const {
        return reinterpret_cast<R (*)(id, SEL, A...)>(msgSend)(receiver, registerName(selector),
                                                               args...);
    }
    // A class is itself an object, so the same call works after a cast. The overload spares
    // callers that cast when they send to what getClass returned.
    template <typename R = id, typename... A>
    R Send(Class receiver, const char* selector, A... args) const {
        return Send<R>(reinterpret_cast<id>(receiver), selector, args...);
    }

    // The string is autoreleased and not owned by the caller, so it must be retained by something
    // before the pool drains. The encoding is cast because the parameter is an unsigned long and
    // Send passes types exactly as given.
    id String(const std::string& text) const {
        return Send(getClass("NSString"), "stringWithCString:encoding:", text.c_str(),
                    static_cast<unsigned long>(NSUTF8StringEncoding));
    }
    // A nil string becomes nullopt, which keeps "no value" apart from an empty text. The
    // characters are copied, so the result outlives the Objective-C object they came from.
    std::optional<std::string> Text(id string) const {
        if (!string) {
            return std::nullopt;
        }
        return std::string(Send<const char*>(string, "UTF8String"));
    }
    // The caller owns the object, as with any alloc and init pair, and has to send it release.
    id New(const char* class_name) const {
        return Send(Send(getClass(class_name), "alloc"), "init");
    }
    // A session config for the app bundle at `bundle_path`, on the default system root.
    id NewSessionConfig(const std::string& bundle_path) const {
        // Ownership passes to the caller through the return below. The specifier and the root set
        // on it are not owned here; the config's setters have to keep them.
        id config = New("DTiPhoneSimulatorSessionConfig");
        Send<void>(config, "setApplicationToSimulateOnStart:",
                   Send(getClass("DTiPhoneSimulatorApplicationSpecifier"),
                        "specifierWithApplicationPath:", String(bundle_path)));
        Send<void>(config, "setSimulatedSystemRoot:",
                   Send(getClass("DTiPhoneSimulatorSystemRoot"), "defaultRoot"));
        return config;
    }
    // Serves the run loop in short slices until `done` or `seconds` passed.
    template <typename Done>
    bool RunUntil(Done done, double seconds) const {
        // The condition is tested before each slice, so one that already holds returns without
        // serving the loop. The wait adds up nominal slices instead of reading a clock: 0.1
        // seconds is about five slices of 0.02.
        for (double waited = 0; !done() && waited < seconds; waited += 0.02) {
            runInMode(*defaultMode, 0.02, false);
        }
        // Asked once more, so that something that happened in the very last slice still counts as
        // success.
        return done();
    }
};

// F is deduced from the member being filled, so the cast follows the member's declaration by
// itself. A name that is not found leaves the pointer null without any report.
template <typename F>
void Resolve(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(handle, name));
}

using DidStartFunction = void (*)(id, SEL, id session, BOOL started, id error);
using DidEndFunction = void (*)(id, SEL, id session, id error);

// A session delegate class made the way quillrun makes its own.
inline Class MakeSessionDelegateClass(const Runtime& rt, const char* name,
                                      DidStartFunction did_start, DidEndFunction did_end) {
    // The runtime refuses a second class of the same name and returns nil, so each name may be
    // used for one call per process.
    Class made = rt.allocateClassPair(rt.getClass("NSObject"), name, 0);
    // The encoding reads: returns void, takes self and the selector, then two objects, the session
    // and the error.
    rt.addMethod(made, rt.registerName("session:didEndWithError:"),
                 reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(did_end)), "v@:@@");
    // Here a "c" stands between the two objects, a signed char for the BOOL started. The string
    // has to agree with DidStartFunction.
    rt.addMethod(made, rt.registerName("session:didStart:withError:"),
                 reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(did_start)), "v@:@c@");
    // Registered last, so the class already has both methods when it becomes usable and can be
    // found by name.
    rt.registerClassPair(made);
    return made;
}

// Opens the framework once for the whole test process; it stays loaded.
inline const Runtime& LoadedRuntime() {
    // A failed open is remembered as well: later calls return the same Runtime with a null handle
    // and do not try again.
    static const Runtime runtime = [] {
        Runtime r;
        // RTLD_LOCAL keeps the library's symbols out of the global lookup scope, so everything
        // below has to be fetched with dlsym on this handle. That lookup also searches the
        // libraries it depends on.
        r.handle = dlopen(FrameworkFile().c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!r.handle) {
            return r;
        }
        Resolve(r.handle, "objc_getClass", r.getClass);
        Resolve(r.handle, "objc_getMetaClass", r.getMetaClass);
        Resolve(r.handle, "sel_registerName", r.registerName);
        // Assigned directly, since msgSend is a plain void* and Send supplies the type later.
        r.msgSend = dlsym(r.handle, "objc_msgSend");
        Resolve(r.handle, "class_getInstanceMethod", r.getInstanceMethod);
        Resolve(r.handle, "class_copyMethodList", r.copyMethodList);
        Resolve(r.handle, "method_getNumberOfArguments", r.numberOfArguments);
        Resolve(r.handle, "method_getReturnType", r.returnType);
        Resolve(r.handle, "method_getArgumentType", r.argumentType);
        Resolve(r.handle, "method_getTypeEncoding", r.typeEncoding);
        Resolve(r.handle, "objc_getProtocol", r.getProtocol);
        Resolve(r.handle, "protocol_getName", r.protocolName);
        Resolve(r.handle, "objc_allocateClassPair", r.allocateClassPair);
        Resolve(r.handle, "class_addMethod", r.addMethod);
        Resolve(r.handle, "objc_registerClassPair", r.registerClassPair);
        Resolve(r.handle, "CFRunLoopRunInMode", r.runInMode);
        Resolve(r.handle, "CFRunLoopStop", r.stop);
        Resolve(r.handle, "CFRunLoopGetMain", r.getMain);
        // This symbol names a variable, so dlsym yields the variable's address and the cast adds
        // one level of pointer.
        r.defaultMode = static_cast<const CFStringRef*>(dlsym(r.handle, "kCFRunLoopDefaultMode"));
        return r;
    }();
    return runtime;
}

}  // namespace simfw_test
