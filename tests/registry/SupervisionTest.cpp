// What running servers cost the program: no thread each, and no more than three descriptors
// each (the launcher's and the server's process descriptors and the error pipe).
#include <algorithm>

#include "RegistryTestSupport.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;

size_t EntriesOf(const char* folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        count += entry.path().empty() ? 0 : 1;
    }
    return count;
}

struct Cost {
    size_t Threads;
    size_t Descriptors;
};

Cost CostNow() {
    return {EntriesOf("/proc/self/task"), EntriesOf("/proc/self/fd")};
}

using AutoLaunchSupervision = ServerTest;

TEST_F(AutoLaunchSupervision, TwentyServersCostNoThreadAndThreeDescriptorsEach) {
    TempDir scratch{"registry-supervision"};
    const auto newRecord = [&](int i) {
        auto record = std::make_unique<TAutoLaunchTarvikServer>();
        record->SetName("Server " + std::to_string(i));
        record->SetLauncher("tarvikserver_launcher");
        record->SetPort(0);
        record->SetScratchDir(scratch.path().string());
        return record;
    };
    // A launch that has come and gone: what launching at all costs stays.
    {
        const std::unique_ptr<TAutoLaunchTarvikServer> first = newRecord(-1);
        ASSERT_TRUE(first->Start()) << first->GetLastError();
        const PinnedProcess server(first->GetPid());
        first->Stop(true);
        ASSERT_TRUE(Eventually([&] { return server.Ended(); }, kEndLimit))
            << "the first server did not end";
    }
    ASSERT_TRUE(
        Eventually([] { return AutoLaunch::testing::GetRunningLaunchCount() == 0; }, kEndLimit))
        << "the first launch was not reaped";
    const Cost none = CostNow();

    constexpr size_t kServers = 20;
    std::vector<std::unique_ptr<TAutoLaunchTarvikServer>> records;
    std::vector<std::unique_ptr<PinnedProcess>> servers;
    for (size_t i = 0; i < kServers; ++i) {
        records.push_back(newRecord(static_cast<int>(i)));
        ASSERT_TRUE(records.back()->Start()) << records.back()->GetLastError();
        ASSERT_GT(records.back()->GetPid(), 0);
    }
    const Cost running = CostNow();  // the test's own pins come after
    for (const auto& record : records) {
        servers.push_back(std::make_unique<PinnedProcess>(record->GetPid()));
    }
    EXPECT_EQ(running.Threads, none.Threads);
    EXPECT_LE(running.Descriptors, none.Descriptors + 3 * kServers)
        << none.Descriptors << " descriptors with no server running";

    AutoLaunch::testing::SetWaitLimit(kShortWait);
    for (const auto& record : records) {
        record->Stop(false);
    }
    for (const auto& server : servers) {
        EXPECT_TRUE(Eventually([&] { return server->Ended(); }, kEndLimit))
            << "the stopped server " << server->Pid() << " did not end";
    }
}

}  // namespace
}  // namespace registry_test
