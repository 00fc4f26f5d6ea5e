// The wrapper the front end drives a simulator session with: binding and client in one record,
// conversions between C values and Foundation objects, session configuration, start and end,
// session callbacks as code and text, and the main run loop with one periodic callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iPhoneSimulatorRemoteClient-CPP.h"
#include "objc.h"

struct SimulatorWrapper {
    objcLib lib;
    iPhoneSimulatorRemoteClient_CPP::RemoteClient client;  // its lib is the field above
};

bool InitWrapper(SimulatorWrapper* wrapper, const char* framework_path);
void FreeWrapper(SimulatorWrapper* wrapper);

// ---- SDK roots and application specifiers ----
typedef void (*EnumRootsCallback)(void* context, id root);
id GetDefaultRoot(SimulatorWrapper* wrapper);
void EnumKnownRoots(SimulatorWrapper* wrapper, void* context, EnumRootsCallback callback);
void GetRootSdkVersion(SimulatorWrapper* wrapper, id root, char* buf, size_t size);
id SpecifierWithApplicationPath(SimulatorWrapper* wrapper, const char* path);
id SpecifierWithApplicationBundleIdentifier(SimulatorWrapper* wrapper, const char* identifier);

// ---- Session configuration ----
id NewSessionConfig(SimulatorWrapper* wrapper);
void ReleaseSessionConfig(SimulatorWrapper* wrapper, id config);
void SetApplicationToSimulateOnStart(SimulatorWrapper* wrapper, id config, id specifier);
void SetSimulatedSystemRoot(SimulatorWrapper* wrapper, id config, id root);
void SetShouldWaitForDebugger(SimulatorWrapper* wrapper, id config, int flag);
void SetLaunchArgs(SimulatorWrapper* wrapper, id config, int32_t argc, const char* const* argv);
// `env` holds "name=value" texts and ends with none; all entries are set or none.
void SetLaunchEnvironment(SimulatorWrapper* wrapper, id config, const char* const* env);
void SetDeviceFamily(SimulatorWrapper* wrapper, id config, int family);
void SetLocalizedClientName(SimulatorWrapper* wrapper, id config, const char* name);
void SetStdOutPath(SimulatorWrapper* wrapper, id config, const char* path);
void SetStdErrPath(SimulatorWrapper* wrapper, id config, const char* path);
id GetApplicationToSimulateOnStart(SimulatorWrapper* wrapper, id config);
id GetSimulatedSystemRoot(SimulatorWrapper* wrapper, id config);
bool GetShouldWaitForDebugger(SimulatorWrapper* wrapper, id config);
int GetDeviceFamily(SimulatorWrapper* wrapper, id config);
void GetLocalizedClientName(SimulatorWrapper* wrapper, id config, char* buf, size_t size);
void GetStdOutPath(SimulatorWrapper* wrapper, id config, char* buf, size_t size);
void GetStdErrPath(SimulatorWrapper* wrapper, id config, char* buf, size_t size);

// ---- Session ----
struct DTiPhoneSimulatorSessionDelegateW;
typedef void (*WrapperDidEndFn)(DTiPhoneSimulatorSessionDelegateW* record, id session, int32_t code,
                                const char* text);
typedef void (*WrapperDidStartFn)(DTiPhoneSimulatorSessionDelegateW* record, id session,
                                  int started, int32_t code, const char* text);

struct DTiPhoneSimulatorSessionDelegateW {
    WrapperDidEndFn didEnd;
    WrapperDidStartFn didStart;
    iPhoneSimulatorRemoteClient_CPP::DTiPhoneSimulatorSessionDelegate wrappee;
};

id NewSession(SimulatorWrapper* wrapper);
void ReleaseSession(SimulatorWrapper* wrapper, id session);
void AttachDelegate(SimulatorWrapper* wrapper, id session,
                    DTiPhoneSimulatorSessionDelegateW* record);
void DetachDelegate(DTiPhoneSimulatorSessionDelegateW* record);
// The record bound to the session's delegate object, or none.
DTiPhoneSimulatorSessionDelegateW* GetSessionDelegate(SimulatorWrapper* wrapper, id session);
bool RequestStart(SimulatorWrapper* wrapper, id session, id config, int32_t* code, char* text,
                  size_t text_size, double timeout);
void RequestEnd(SimulatorWrapper* wrapper, id session, double timeout);
int GetApplicationPID(SimulatorWrapper* wrapper, id session);
void SetApplicationPID(SimulatorWrapper* wrapper, id session, int pid);
int32_t GetLifecycleProgress(SimulatorWrapper* wrapper, id session);
void SetLifecycleProgress(SimulatorWrapper* wrapper, id session, uint32_t progress);
id GetSessionConfig(SimulatorWrapper* wrapper, id session);
void SetSessionConfig(SimulatorWrapper* wrapper, id session, id config);
void GetUuid(SimulatorWrapper* wrapper, id session, char* buf, size_t size);
void SetUuid(SimulatorWrapper* wrapper, id session, const char* text);

// ---- Delegate records ----
void InitDelegateW(DTiPhoneSimulatorSessionDelegateW* record, WrapperDidEndFn didEnd,
                   WrapperDidStartFn didStart);
DTiPhoneSimulatorSessionDelegateW* CastFromMember_wrappee(
    iPhoneSimulatorRemoteClient_CPP::DTiPhoneSimulatorSessionDelegate* wrappee);
void WrappeeDidEnd(iPhoneSimulatorRemoteClient_CPP::DTiPhoneSimulatorSessionDelegate* wrappee,
                   id session, id error);
void WrappeeDidStart(iPhoneSimulatorRemoteClient_CPP::DTiPhoneSimulatorSessionDelegate* wrappee,
                     id session, int8_t started, id error);
// Error texts of the session callbacks fit this buffer.
constexpr size_t kErrorTextSize = 256;
// The text is always written (empty without a description); the code only with an error.
void Read_NSError(id error, int32_t* code, char* text, size_t text_size);

// ---- Run loop with one periodic callback ----
typedef void (*TimerFunc)(void* context);
struct TimerData {
    void* context;
    TimerFunc func;
};
extern TimerData g_timer;

TimerData* InitTimerData(void* context, TimerFunc func);
bool StartTimer(void* context, TimerFunc func, double interval);
void PerformTimer(void* info);
void ClearTimerData(TimerData* td);
// Runs the current thread's run loop with `func` every `interval` seconds; does not return
// unless the timer cannot be started.
void RunWithTimer(SimulatorWrapper* wrapper, void* context, TimerFunc func, double interval);
