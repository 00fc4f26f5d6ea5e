// The framework's classes; registered with the runtime when the library is loaded.
#pragma once

#include <objcrt/runtime.h>

namespace simfw {

// Property slots of DTiPhoneSimulatorSessionConfig, read by the session when it starts.
enum ConfigSlot : size_t {
    kConfigApplication,
    kConfigClientName,
    kConfigLaunchArgs,
    kConfigLaunchEnvironment,
    kConfigStdErrPath,
    kConfigStdOutPath,
    kConfigDeviceFamily,
    kConfigSystemRoot,
};

enum SpecifierSlot : size_t { kSpecifierPath, kSpecifierBundleIdentifier };
enum RootSlot : size_t { kRootPath, kRootVersion };

bool ConfigWaitsForDebugger(id config);

// A new subclass of NSObject to fill and register; none, with a message, when the name is taken.
Class DefineClass(const char* name);

void DefineSpecifierClass();
void DefineSessionConfigClass();
void DefineSystemRootClass();
void DefineSessionClass();
void DefineSessionDelegateProtocol();

}  // namespace simfw
