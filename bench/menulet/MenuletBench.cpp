// Rebuilding the status menu with 100 server submenus, on Qt and on the recording seam (the
// baseline: the mirror logic without a real toolkit), and the idle cost of the periodic update.
// The *VsRecording benchmarks time Qt and the recording seam in turns within the same run and
// report the medians of both and the median of the per-round ratios Qt / recording.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "PairedTiming.h"

#include "menulet/MenuletMac.h"
#include "menulet/QtStatusBarToolkit.h"
#include "menulet/RecordingToolkit.h"

namespace tarvik::menulet {
namespace {

ui::TMenuItem& AddItem(ui::TMenuItemList& List, const char* Text) {
    return List.AddItem(std::make_unique<ui::TMenuItem>(Text));
}

// Servers above the static items, each with the seven sub-items and the shell's enabling rule.
void BuildServerMenu(ui::TPopupMenu& Popup, int Servers) {
    for (int i = 0; i < Servers; ++i) {
        ui::TMenuItem& server = AddItem(Popup, ("server " + std::to_string(i)).c_str());
        for (const char* text :
             {"Start", "Stop", "Reset", "-", "Get Info", "Edit...", "Remove Server"}) {
            AddItem(server, text);
        }
        server.SetOnEnter([](ui::TMenuItem& Sender) {
            const bool started = false;
            Sender.GetItems(0)->SetEnabled(!started);
            for (int child : {1, 2, 4}) {
                Sender.GetItems(child)->SetEnabled(started);
            }
            Sender.GetItems(6)->SetEnabled(true);
        });
    }
    for (const char* text : {"-", "Add Server...", "-", "Quit TarvikServer Manager"}) {
        AddItem(Popup, text);
    }
}

template <typename Kit>
std::shared_ptr<Kit> MakeKit();

template <>
std::shared_ptr<TQtStatusBarToolkit> MakeKit() {
    return std::make_shared<TQtStatusBarToolkit>();
}

template <>
std::shared_ptr<TRecordingToolkit> MakeKit() {
    auto kit = std::make_shared<TRecordingToolkit>();
    kit->SetLogging(false);
    return kit;
}

template <typename Kit>
void BM_RebuildStatusMenu(benchmark::State& State) {
    ui::TPopupMenu popup;
    BuildServerMenu(popup, static_cast<int>(State.range(0)));
    auto kit = MakeKit<Kit>();
    TMenuletCocoa cocoa(kit);
    cocoa.CreateStatusItem();
    cocoa.SetPopupMenu(&popup);
    for (auto _ : State) {
        cocoa.UpdateMenuletItems(&popup);
        // What the rebuild left for the event loop is part of its cost.
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_RebuildStatusMenu<TQtStatusBarToolkit>)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildStatusMenu<TRecordingToolkit>)->Arg(100)->Unit(benchmark::kMillisecond);

// One tick of the once-a-second update while nothing changes.
void BM_PeriodicUpdateIdle(benchmark::State& State) {
    ui::TPopupMenu popup;
    BuildServerMenu(popup, static_cast<int>(State.range(0)));
    auto kit = MakeKit<TQtStatusBarToolkit>();
    TMenuletCocoa cocoa(kit);
    cocoa.CreateStatusItem();
    cocoa.SetPopupMenu(&popup);
    kit->RunPeriodicUpdate();
    for (auto _ : State) {
        kit->RunPeriodicUpdate();
    }
}
BENCHMARK(BM_PeriodicUpdateIdle)->Arg(20)->Unit(benchmark::kMicrosecond);

// A status menu of Servers servers mirrored by the toolkit Kit.
template <typename Kit>
struct TMirroredMenu {
    explicit TMirroredMenu(int Servers) : Toolkit(MakeKit<Kit>()), Cocoa(Toolkit) {
        BuildServerMenu(Popup, Servers);
        Cocoa.CreateStatusItem();
        Cocoa.SetPopupMenu(&Popup);
    }

    ui::TPopupMenu Popup;
    std::shared_ptr<Kit> Toolkit;
    TMenuletCocoa Cocoa;
};

// One round of Qt work against one round of recording work; the Qt time is the iteration time.
template <typename QtWork, typename RecWork>
void RunPaired(benchmark::State& State, QtWork&& Qt, RecWork&& Rec, double Scale,
               const char* Suffix, const char* Unit, std::string Row, bench::RowGoal Goal = {}) {
    bench::RunPaired(
        State,
        {.Subject = std::string("qt_") + Suffix,
         .Baseline = std::string("rec_") + Suffix,
         .Scale = Scale,
         .SubjectIsIterationTime = true,
         .Row = std::move(Row),
         .Unit = Unit,
         .Goal = Goal},
        [&] { return bench::SecondsOf(Qt); }, [&] { return bench::SecondsOf(Rec); });
}

void BM_RebuildStatusMenuVsRecording(benchmark::State& State) {
    const int servers = static_cast<int>(State.range(0));
    TMirroredMenu<TQtStatusBarToolkit> qt(servers);
    TMirroredMenu<TRecordingToolkit> rec(servers);
    RunPaired(
        State,
        [&] {
            qt.Cocoa.UpdateMenuletItems(&qt.Popup);
            QCoreApplication::sendPostedEvents();
        },
        [&] {
            rec.Cocoa.UpdateMenuletItems(&rec.Popup);
            QCoreApplication::sendPostedEvents();
        },
        1e3, "median_ms", "ms", "Status menu rebuild, 100 servers, Qt vs the recording seam",
        bench::RatioAtMost(15));
}
BENCHMARK(BM_RebuildStatusMenuVsRecording)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same tick on the recording seam is the menu delegate's update run directly.
void BM_PeriodicUpdateIdleVsRecording(benchmark::State& State) {
    const int servers = static_cast<int>(State.range(0));
    TMirroredMenu<TQtStatusBarToolkit> qt(servers);
    TMirroredMenu<TRecordingToolkit> rec(servers);
    const TRecStatusItem& status = rec.Toolkit->StatusItem(rec.Cocoa.GetStatusItem());
    if (status.Menu == nullptr) {
        State.SkipWithError("the recording status item has no menu");
        return;
    }
    const NSMenu recMenu = rec.Toolkit->MenuId(*status.Menu);
    qt.Toolkit->RunPeriodicUpdate();
    rec.Toolkit->OpenMenu(recMenu);
    RunPaired(
        State, [&] { qt.Toolkit->RunPeriodicUpdate(); }, [&] { rec.Toolkit->OpenMenu(recMenu); },
        1e6, "median_us", "us", "Periodic menu update, 20 idle servers, Qt vs the recording seam");
}
BENCHMARK(BM_PeriodicUpdateIdleVsRecording)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::menulet

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
