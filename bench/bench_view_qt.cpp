// One step of the marching ants on the image view's Qt peer (offscreen), on a 10000 x 10000
// picture fitted into a 1300 x 930 client with a small (1000 x 1000) and a large (9600 x 9600)
// rectangle selected: the step as the timer takes it (the bands along the outline repainted over
// the front buffer) beside a repaint of the whole widget, what every step had cost before.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <memory>

#include "platform/pictor/IEView.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"

using namespace pictor;

namespace {

constexpr int kSide = 10000, kClientW = 1300, kClientH = 930;

struct AntsView {
    vcl::TForm* form = nullptr;
    TPictorView* view = nullptr;
    ieqt::TIEViewWidget* widget = nullptr;
    ieqt::TIEViewPeer* peer = nullptr;
    AntsView() {
        static int argc = 1;
        static char name[] = "bench_view_qt";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
        vclqt::InitVclQt();
        ieqt::InitIEViewQt();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(0, 0, kClientW + 20, kClientH + 20);
        view = new TPictorView(form);
        view->SetParent(form);
        view->SetBounds(0, 0, kClientW, kClientH);
        auto picture = std::make_unique<TIEBitmap>(kSide, kSide, ie24RGB);
        for (int y = 0; y < kSide; ++y) {
            uint8_t* row = picture->ScanLine(y);
            for (int x = 0; x < 3 * kSide; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
        }
        view->Layers(0)->SetBitmap(std::move(picture));
        view->VisibleSelection = true;
        view->SelectionOptions |= iesoAnimated;
        form->Show();
        view->Fit(true);
        widget = dynamic_cast<ieqt::TIEViewWidget*>(vclqt::WidgetOf(view));
        peer = dynamic_cast<ieqt::TIEViewPeer*>(view->Peer());
    }
    void Select(int side) {
        const int from = (kSide - side) / 2;
        view->SelectRect(from, from, from + side - 1, from + side - 1);
        view->Repaint();
        Flush();
    }
    // The paint the step asked for, drawn now.
    static void Flush() { QCoreApplication::processEvents(); }
};

AntsView& Shared() {
    static AntsView* v = new AntsView(); // made once, kept for every benchmark
    return *v;
}

// Argument: the selection's side in picture pixels.
void BM_AntStep(benchmark::State& state) {
    AntsView& v = Shared();
    v.Select(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        v.peer->AntStep();
        AntsView::Flush();
    }
}
BENCHMARK(BM_AntStep)->Arg(1000)->Arg(9600)->Unit(benchmark::kMicrosecond);

// The whole widget repainted for a step: the cost each step had before.
void BM_AntStepWholeWidget(benchmark::State& state) {
    AntsView& v = Shared();
    v.Select(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        v.peer->AntStep();
        v.widget->update();
        AntsView::Flush();
    }
}
BENCHMARK(BM_AntStepWholeWidget)->Arg(1000)->Arg(9600)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
