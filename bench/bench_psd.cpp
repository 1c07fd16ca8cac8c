// Flattening a layered document of 24 MP: a photo at the bottom and 299 layers of 160 to 800
// pixels a side with transparency, some faded, some blended, spread over the canvas (a PSD read
// into a bitmap, and the merged image of a save). Beside it the same layers each composited over
// the whole canvas, the cost per layer before flattening kept to each layer's own rectangle.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

struct TDocument {
    int width = 0, height = 0;
    std::vector<std::unique_ptr<TIELayer>> owned;
    std::vector<const TIELayer*> layers;
};

const TDocument& Document() {
    static const TDocument doc = [] {
        TDocument d;
        const TIEBitmap& photo = benchimg::Photo24MP();
        d.width = photo.Width();
        d.height = photo.Height();
        auto bottom = std::make_unique<TIEBitmap>();
        bottom->Assign(photo);
        d.owned.push_back(std::make_unique<TIELayer>(std::move(bottom)));
        uint32_t seed = 7;
        auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
        for (int i = 0; i < 299; ++i) {
            const int w = 160 + static_cast<int>(next() % 641), h = 160 + static_cast<int>(next() % 641);
            auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
            TIEBitmap* a = bmp->AlphaChannel();
            for (int y = 0; y < h; ++y) {
                uint8_t* px = bmp->ScanLine(y);
                uint8_t* al = a->ScanLine(y);
                for (int x = 0; x < w; ++x) {
                    px[3 * x] = static_cast<uint8_t>(x + i);
                    px[3 * x + 1] = static_cast<uint8_t>(y * 3);
                    px[3 * x + 2] = static_cast<uint8_t>(x ^ y);
                    al[x] = static_cast<uint8_t>((x + y + i) & 0xFF);
                }
            }
            a->SyncFull();
            auto layer = std::make_unique<TIELayer>(std::move(bmp));
            layer->PosX = static_cast<int>(next() % static_cast<uint32_t>(d.width)) - w / 2;
            layer->PosY = static_cast<int>(next() % static_cast<uint32_t>(d.height)) - h / 2;
            if (i % 3 == 1) layer->Opacity = 0.7;
            if (i % 5 == 2) layer->Operation = ielMul;
            d.owned.push_back(std::move(layer));
        }
        for (auto& l : d.owned) d.layers.push_back(l.get());
        return d;
    }();
    return doc;
}

void BM_FlattenThreeHundredLayers24MP(benchmark::State& state) {
    const TDocument& doc = Document();
    for (auto _ : state) {
        auto flat = io::FlattenLayers(doc.layers, doc.width, doc.height);
        benchmark::DoNotOptimize(flat->ScanLine(0));
    }
}
BENCHMARK(BM_FlattenThreeHundredLayers24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlattenThreeHundredLayers24MPWholeCanvasEach(benchmark::State& state) {
    const TDocument& doc = Document();
    for (auto _ : state) {
        TIEBitmap canvas(doc.width, doc.height, ie24RGB);
        canvas.AlphaChannel()->Fill(0);
        canvas.AlphaChannel()->Full = false;
        for (const TIELayer* l : doc.layers) IECompositeLayer(canvas, 0, 0, doc.width, doc.height, *l, nullptr);
        benchmark::DoNotOptimize(canvas.ScanLine(0));
    }
}
BENCHMARK(BM_FlattenThreeHundredLayers24MPWholeCanvasEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
