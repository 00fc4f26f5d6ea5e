// One QApplication for a whole test program: made before the first test, gone after the last.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace test_support {

class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { FApp = std::make_unique<QApplication>(FArgc, FArgv); }
    void TearDown() override { FApp.reset(); }

  private:
    int FArgc = 1;
    char FName[16] = "qt_test";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApp;
};

// Call once per test program, e.g. to initialise a variable at namespace scope.
inline ::testing::Environment* AddQtApplication() {
    return ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
}

}  // namespace test_support
