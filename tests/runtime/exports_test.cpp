// The library resolves by name like Apple's runtime, and exports nothing else of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quillrun_bound_names.h"

namespace {

// Resolved by the framework and the tests besides the names quillrun resolves.
const char* const kMoreRunLoopNames[] = {
    "CFRunLoopRun",
    "CFRunLoopStop",
    "CFRelease",
    "objcrt_runloop_watch_fd",
    "objcrt_runloop_unwatch_fd",
};

class Exports : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* sysroot = getenv("TOOLS_SYSROOT_DIR");
        ASSERT_NE(sysroot, nullptr);
        std::string path = std::string(sysroot) + "/usr/lib/libobjc.so";
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    void* handle = nullptr;
};

TEST_F(Exports, RuntimeAndRunLoopNamesResolveThroughTheHandle) {
    for (const char* name : quillrun_names::kRuntimeNames) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    for (const char* name : quillrun_names::kRunLoopNames) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    for (const char* name : kMoreRunLoopNames) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
}

TEST_F(Exports, InternalsStayHidden) {
    EXPECT_EQ(dlsym(handle, "objcrt_msgsend_lookup"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN6objcrt5fatalEPKcz"), nullptr);
}

}  // namespace
