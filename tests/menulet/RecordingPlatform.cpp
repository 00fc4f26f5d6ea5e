/*
 * Supplies the component's platform factory for tests, returning a recording object or, on
 * request, null. The caller owns the object; gLastPlatformMenulet just points at it and dangles
 * once it is destroyed.
 */
#include "RecordingPlatform.h"

namespace tarvik::menulet {

namespace testing {
bool gMakePlatformMenulet = true;
TRecordingPlatformMenulet* gLastPlatformMenulet = nullptr;
}  // namespace testing

std::unique_ptr<TCustomPlatformMenulet> CreateMenuletClass() {
    if (!testing::gMakePlatformMenulet) {
        testing::gLastPlatformMenulet = nullptr;
        return nullptr;
    }
    auto platform = std::make_unique<testing::TRecordingPlatformMenulet>();
    testing::gLastPlatformMenulet = platform.get();
    return platform;
}

}  // namespace tarvik::menulet
