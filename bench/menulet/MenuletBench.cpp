// Rebuilding the status menu with 100 server submenus, on Qt and on the recording seam (the
// baseline: the mirror logic without a real toolkit), and the idle cost of the periodic update.
#include <benchmark/benchmark.h>

#include <QApplication>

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
