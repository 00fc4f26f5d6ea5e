// What the dialog tests share: a stand-in root and install folder with chosen releases, records
// to fill the dialogs from, scripted message boxes, and reaching a form's controls by name.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "PathUtils.h"
#include "support/Descendants.h"
#include "support/Files.h"
#include "support/QtApplication.h"
#include "support/QtWidgets.h"
#include "support/ReportingLauncher.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/MessageDialogs.h"

namespace dialogs_test {

using AutoLaunch::TAutoLaunchTarvikServer;

// One QApplication for the test program, however many files include this.
inline ::testing::Environment* const gQtApplication = test_support::AddQtApplication();

using test_support::ControlOf;

// Every test starts with an empty registry, nothing installed, a home folder of its own and
// scripted message boxes.
class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetInstallDirOverride(InstallDir().string() + "/");
        AutoLaunch::testing::SetWaitLimit(test_support::kStartLimit);
    }
    void TearDown() override {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetInstallDirOverride("");
        AutoLaunch::testing::RestoreDefaultWaitLimit();
    }

    std::filesystem::path InstallDir() const { return Root / "bin"; }

    // The release's server executable under the stand-in root and its launcher in the install
    // folder. Before the first form is made: the form reads the installed releases once.
    void Install(const std::string& Version) {
        for (const AutoLaunch::TTarvikServerInfo& release : AutoLaunch::TarvikServerReleases) {
            if (release.Version == Version) {
                test_support::WriteFile(PathUtils::SysrootPath(release.Path), "");
                test_support::WriteReportingLauncher(InstallDir() / release.Launcher);
                return;
            }
        }
        throw std::runtime_error("no release " + Version);
    }

    // A registered record with a scratch folder of the test's own.
    TAutoLaunchTarvikServer& Register(const std::string& Name, const std::string& Version = "") {
        auto record = std::make_unique<TAutoLaunchTarvikServer>();
        record->SetName(Name);
        record->SetServer(Version);
        record->SetLauncher(AutoLaunch::GetLauncher(Version));
        record->SetScratchDir((Root / "scratch" / Name).string());
        TAutoLaunchTarvikServer& result = *record;
        AutoLaunch::AddAutoLaunchTarvikServer(Name, std::move(record));
        return result;
    }

    // A registered record whose server has started (its launcher reported it).
    TAutoLaunchTarvikServer& RegisterStarted(const std::string& Name) {
        TAutoLaunchTarvikServer& record = Register(Name, "TarvikServer 18.0");
        if (!record.Start()) {
            throw std::runtime_error("start failed: " + record.GetLastError());
        }
        return record;
    }

    // First, so that it ends last: the launchers of started records end by themselves.
    test_support::SubreaperScope Descendants;
    test_support::TempDir Root{"dialogs-test"};
    test_support::ScopedEnv Sysroot{"TARVIK_SYSROOT", (Root / "sysroot").string()};
    test_support::ScopedEnv Home{"HOME", (Root / "home").string()};
    tarvik::ui::TScriptedMessageDialogs Dialogs;
};

}  // namespace dialogs_test
