// The program's notices on a private session bus with the test suite's own notification
// service: what reaches the service, field by field, and what happens where none runs. Qt runs
// offscreen and no tray runs, so the icon waits for one: a notice still reaches the desktop.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QObject>

#include "NoticeBus.h"
#include "QtTrayFixture.h"
#include "menulet/DesktopNotices.h"
#include "support/StderrFile.h"
#include "support/TempDir.h"

namespace tarvik::menulet::testing {
namespace {

[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TNoticeBusEnvironment);

class NoticeTest : public QtTrayFixture {
  protected:
    void SetUp() override {
        QtTrayFixture::SetUp();
        SetNoticeSender({"TarvikServer Manager", "org.example.test-icon"});
    }
    void TearDown() override { SetNoticeSender({}); }

    QObject Context;
};

// A service that reads markup must get the error line's "<" and "&" as text.
TEST_F(NoticeTest, ANoticeReachesTheServiceWithTheSenderTitleAndTextEachInItsField) {
    struct TCase {
        QStringList Capabilities;
        QString Body;
    };
    const TCase cases[] = {
        {{"body"}, "port 5450 <in use> & more"},
        {{"body", "body-markup"}, "port 5450 &lt;in use&gt; &amp; more"},
    };
    const TPublishedService service;
    QGuiApplication::setDesktopFileName("org.example.test-entry");
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Capabilities.join(',').toStdString());
        service->SetCapabilities(test.Capabilities);
        const size_t before = service->Received().size();
        Menulet->ShowMessage("TarvikServer My Mac has ended", "port 5450 <in use> & more");
        ASSERT_TRUE(RunEventsUntil([&] { return service->Received().size() > before; }))
            << "no notice reached the service";
        const TReceivedNotice& notice = service->Received().back();
        EXPECT_EQ(notice.AppName, "TarvikServer Manager");
        EXPECT_EQ(notice.AppIcon, "org.example.test-icon");
        EXPECT_EQ(notice.Summary, "TarvikServer My Mac has ended");
        EXPECT_EQ(notice.Body, test.Body);
        EXPECT_EQ(notice.Hints.value("desktop-entry").toString(), "org.example.test-entry");
    }
    QGuiApplication::setDesktopFileName({});
    EXPECT_EQ(service->Received().size(), std::size(cases));
}

// Sent to the service, the notice is not also shown another way; without one it is.
TEST_F(NoticeTest, TheFallbackRunsOnlyWhereNoServiceTakesTheNotice) {
    int fallbacks = 0;
    const auto notice = [&] {
        ShowDesktopNotice("Title", "Text", Context, [&fallbacks] { ++fallbacks; });
    };
    notice();
    ASSERT_TRUE(RunEventsUntil([&] { return fallbacks == 1; })) << "no fallback without a service";

    const TPublishedService service;
    notice();
    ASSERT_TRUE(RunEventsUntil([&] { return service->Received().size() == 1; }))
        << "no notice reached the service";
    int rounds = 0;
    RunEventsUntil([&rounds] { return ++rounds > 10; });
    EXPECT_EQ(fallbacks, 1);
}

// Without a tray and without a service the notice is still seen, on standard error.
TEST_F(NoticeTest, WithoutTrayAndServiceTheNoticeGoesToStandardError) {
    ASSERT_FALSE(Kit->IsTrayIconMade(Cocoa->GetStatusItem()));
    const test_support::TempDir folder{"notice-stderr"};
    const std::string expected = "TarvikServer My Mac has ended: three\n";
    std::string said;
    {
        // The line comes once the bus has said that no service runs: waited for, not guessed.
        const test_support::StderrFile errors(folder.path() / "stderr");
        Menulet->ShowMessage("TarvikServer My Mac has ended", "three");
        RunEventsUntil([&] {
            said = errors.Text();
            return said.find(expected) != std::string::npos;
        });
    }
    EXPECT_NE(said.find(expected), std::string::npos) << "not on standard error: " << said;
}

}  // namespace
}  // namespace tarvik::menulet::testing
