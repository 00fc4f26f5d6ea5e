/*
 * Builds Objective-C classes and a delegate protocol through runtime calls when the library is
 * loaded. Each class is allocated, given its state, property accessors and own methods, and only
 * then registered. Object values live in the slots of a PropertyStore, so code here can write a
 * slot directly and the shared getter will read it back. The system roots are made at the first
 * request and shared by later ones.
 */
#include "framework_classes.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "instance_state.h"
#include "sdk_roots.h"

namespace simfw {
namespace {

struct SpecifierState : PropertyStore {};

// The flag is a plain BOOL, not a retained object, so it lies outside the slots and needs
// accessors of its own.
struct ConfigState : PropertyStore {
    BOOL wait_for_debugger = NO;
};

struct RootState : PropertyStore {};

// Class methods are looked up in the metaclass, so a method added there is answered by the class
// itself.
Class MetaclassOf(Class cls) {
    return object_getClass(reinterpret_cast<id>(cls));
}

// ---- DTiPhoneSimulatorApplicationSpecifier ----

id NewSpecifier(Class cls, SpecifierSlot slot, id text) {
    // A nil or non-string argument gives no specifier at all, rather than one with an unusable
    // slot.
    if (!objc::IsKindOf(text, "NSString")) {
        return nil;
    }
    id specifier = objc::Send(objc::Send(cls, sel_registerName("alloc")), sel_registerName("init"));
    // The properties have no setters, so the slot is written directly. Assign retains the text,
    // and the class's dealloc releases it.
    objc::Assign(&StateOf<SpecifierState>(specifier)->values[slot], text);
    // Hands over the reference that alloc gave us; callers must retain the specifier to keep it.
    return objc::Autorelease(specifier);
}

id SpecifierWithPath(Class cls, SEL, id path) {
    return NewSpecifier(cls, kSpecifierPath, path);
}

id SpecifierWithIdentifier(Class cls, SEL, id identifier) {
    return NewSpecifier(cls, kSpecifierBundleIdentifier, identifier);
}

// ---- DTiPhoneSimulatorSessionConfig ----

BOOL GetWaitForDebugger(id self, SEL) {
    return StateOf<ConfigState>(self)->wait_for_debugger;
}

void SetWaitForDebugger(id self, SEL, BOOL wait) {
    // A BOOL held in a char can carry other values, such as 2; storing YES or NO keeps comparisons
    // with YES right.
    StateOf<ConfigState>(self)->wait_for_debugger = wait ? YES : NO;
}

// ---- DTiPhoneSimulatorSystemRoot ----

std::string OwnLibraryPath() {
    Dl_info info{};
    // Given an address inside this function, dladdr names the loaded file that contains it, which
    // finds the library wherever it was installed.
    if (dladdr(reinterpret_cast<void*>(&OwnLibraryPath), &info) == 0 || !info.dli_fname) {
        return "";
    }
    return info.dli_fname;
}

// The roots of the SDK folders beside this library, oldest first; made once, kept for good.
const std::vector<id>& KnownRoots() {
    // C++ runs this initializer once even when several threads ask at the same time; the others
    // wait for it to finish.
    static auto* roots = [] {
        auto* made = new std::vector<id>;
        Class cls = objc_getClass("DTiPhoneSimulatorSystemRoot");
        for (const SdkRoot& sdk : FindSdkRoots(SdksFolderOfLibrary(OwnLibraryPath()))) {
            id root =
                objc::Send(objc::Send(cls, sel_registerName("alloc")), sel_registerName("init"));
            objc::Assign(&StateOf<RootState>(root)->values[kRootPath],
                         objc::NewString(sdk.path.string()));
            objc::Assign(&StateOf<RootState>(root)->values[kRootVersion],
                         objc::NewString(sdk.version));
            // The vector does not retain its elements. The reference from alloc is deliberately
            // left unreleased, and it keeps the root alive.
            made->push_back(root);
        }
        return made;
    }();
    return *roots;
}

id KnownRootsArray(Class, SEL) {
    return objc::NewArray(KnownRoots());
}

id DefaultRoot(Class, SEL) {
    // The list runs oldest first, so the last entry is the newest SDK; without SDKs the answer is
    // nil.
    return KnownRoots().empty() ? nil : KnownRoots().back();
}

}  // namespace

Class DefineClass(const char* name) {
    // The 0 is extra space for the class object, not for instances; the instance state gets its
    // room in StatefulClass::Alloc.
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    if (!cls) {
        fprintf(stderr, "iPhoneSimulatorRemoteClient: cannot define class %s\n", name);
    }
    return cls;
}

bool ConfigWaitsForDebugger(id config) {
    // A nil config counts as not waiting. Any other must be a session config, since StateOf casts
    // without checking.
    return config && StateOf<ConfigState>(config)->wait_for_debugger;
}

void DefineSpecifierClass() {
    Class cls = DefineClass("DTiPhoneSimulatorApplicationSpecifier");
    if (!cls) {
        return;
    }
    // Installs the +alloc that reserves and constructs the state; without it StateOf would point
    // at memory the instance does not own.
    StatefulClass<SpecifierState>::AddTo(cls);
    static const ObjectProperty properties[] = {
        {"applicationPath", nullptr, kSpecifierPath},
        {"bundleID", nullptr, kSpecifierBundleIdentifier},
    };
    AddObjectProperties(cls, properties, std::size(properties));
    // The encoding reads: returns an object, 24 bytes of arguments, self at 0, selector at 8, one
    // object at 16.
    class_addMethod(MetaclassOf(cls), sel_registerName("specifierWithApplicationPath:"),
                    objc::ToImp(&SpecifierWithPath), "@24@0:8@16");
    class_addMethod(MetaclassOf(cls), sel_registerName("specifierWithApplicationBundleIdentifier:"),
                    objc::ToImp(&SpecifierWithIdentifier), "@24@0:8@16");
    objc_registerClassPair(cls);
}

void DefineSessionConfigClass() {
    Class cls = DefineClass("DTiPhoneSimulatorSessionConfig");
    if (!cls) {
        return;
    }
    StatefulClass<ConfigState>::AddTo(cls);
    // These eight properties fill the eight slots of PropertyStore::values; a ninth needs a larger
    // array.
    static const ObjectProperty properties[] = {
        {"applicationToSimulateOnStart", "setApplicationToSimulateOnStart:", kConfigApplication},
        {"localizedClientName", "setLocalizedClientName:", kConfigClientName},
        {"simulatedApplicationLaunchArgs", "setSimulatedApplicationLaunchArgs:", kConfigLaunchArgs},
        {"simulatedApplicationLaunchEnvironment",
         "setSimulatedApplicationLaunchEnvironment:", kConfigLaunchEnvironment},
        {"simulatedApplicationStdErrPath", "setSimulatedApplicationStdErrPath:", kConfigStdErrPath},
        {"simulatedApplicationStdOutPath", "setSimulatedApplicationStdOutPath:", kConfigStdOutPath},
        {"simulatedDeviceFamily", "setSimulatedDeviceFamily:", kConfigDeviceFamily},
        {"simulatedSystemRoot", "setSimulatedSystemRoot:", kConfigSystemRoot},
    };
    AddObjectProperties(cls, properties, std::size(properties));
    class_addMethod(cls, sel_registerName("simulatedApplicationShouldWaitForDebugger"),
                    objc::ToImp(&GetWaitForDebugger), "c16@0:8");
    // The BOOL at offset 16 takes four bytes as an argument, hence 20 in all.
    class_addMethod(cls, sel_registerName("setSimulatedApplicationShouldWaitForDebugger:"),
                    objc::ToImp(&SetWaitForDebugger), "v20@0:8c16");
    objc_registerClassPair(cls);
}

void DefineSystemRootClass() {
    Class cls = DefineClass("DTiPhoneSimulatorSystemRoot");
    if (!cls) {
        return;
    }
    StatefulClass<RootState>::AddTo(cls);
    static const ObjectProperty properties[] = {
        {"sdkRoot", nullptr, kRootPath},
        {"sdkVersion", nullptr, kRootVersion},
    };
    AddObjectProperties(cls, properties, std::size(properties));
    class_addMethod(MetaclassOf(cls), sel_registerName("knownRoots"), objc::ToImp(&KnownRootsArray),
                    "@16@0:8");
    class_addMethod(MetaclassOf(cls), sel_registerName("defaultRoot"), objc::ToImp(&DefaultRoot),
                    "@16@0:8");
    objc_registerClassPair(cls);
}

void DefineSessionDelegateProtocol() {
    const char* name = "DTiPhoneSimulatorSessionDelegate";
    if (objc_getProtocol(name)) {
        return;
    }
    Protocol* protocol = objc_allocateProtocol(name);
    if (!protocol) {
        return;
    }
    // The two YES flags mean a required method and an instance method. Descriptions can be added
    // only before the protocol is registered.
    protocol_addMethodDescription(protocol, sel_registerName("session:didEndWithError:"),
                                  "v32@0:8@16@24", YES, YES);
    protocol_addMethodDescription(protocol, sel_registerName("session:didStart:withError:"),
                                  "v36@0:8@16c24@28", YES, YES);
    objc_registerProtocol(protocol);
}

namespace {

__attribute__((constructor)) void RegisterFrameworkClasses() {
    if (objc_getClass("DTiPhoneSimulatorSession")) {
        return;  // another copy of the library is loaded already
    }
    DefineSessionDelegateProtocol();
    DefineSpecifierClass();
    DefineSessionConfigClass();
    DefineSystemRootClass();
    DefineSessionClass();
}

}  // namespace

}  // namespace simfw
