// Writes the seed corpus of the fuzz targets: the files the reader tests make (hand-made PSD
// documents and TIFF layouts, and what our writers produce for every pixel format), one folder
// per target. Run by the suite before the replays.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/rtl/Graphics.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// A seed, and two damaged copies of it (cut in half, one byte flipped a third of the way in), so
// the replay also walks the readers' refusals.
void Put(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    iotest::WriteBytes((dir / name).string(), bytes);
    iotest::WriteBytes((dir / (name + ".cut")).string(),
                       std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2)));
    std::vector<uint8_t> flipped = bytes;
    if (!flipped.empty()) flipped[flipped.size() / 3] ^= 0xA5;
    iotest::WriteBytes((dir / (name + ".flip")).string(), flipped);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_corpus FOLDER\n");
        return 1;
    }
    const std::filesystem::path root(argv[1]);
    const TIEPixelFormat formats[] = {ie1g, ie8g, ie16g, ie32f, ie8p, ie24RGB, ie48RGB, ieCMYK, ieCIELab};
    int n = 0;
    for (TIEPixelFormat f : formats)
        for (bool alpha : {false, true}) {
            TIEBitmap b(13, 7, f);
            testimg::FillRandom(b, 3u + f);
            if (alpha) testimg::AddRandomAlpha(b, 5u + f);
            const std::string name = std::string(PixelFormatName(f)) + (alpha ? "_alpha" : "");
            Put(root / "jpeg", name + ".jpg", io::WriteJPEG(b, alpha ? 95 : 60));
            Put(root / "png", name + ".png", io::WritePNG(b));
            Put(root / "tiff", name + ".tif", io::WriteTIFF(b));
            Put(root / "bmp", name + ".bmp", io::WriteBMP(b));
            Put(root / "pnm", name + ".pnm", io::WritePNM(b));
            n += 5;
        }
    for (const auto& [name, bytes] : iotest::PsdFixtures()) {
        Put(root / "psd", name + ".psd", bytes);
        ++n;
    }
    {
        TPictorView view;
        view.Layers(0)->SetBitmap(testimg::Gradient(20, 12));
        view.LayersAdd(testimg::Noise(9, 5, ie24RGB, 2));
        view.Layers(1)->PosX = 3;
        view.Layers(1)->Opacity = 0.5;
        rtl::TMemoryStream ms;
        view.IO().SaveToStream(ms, ioPSD);
        Put(root / "psd", "written.psd", std::vector<uint8_t>(ms.Memory(), ms.Memory() + ms.Size()));
        ++n;
    }
    Put(root / "tiff", "one_bit_planar.tif", iotest::TiffOneBitPlanar(16));
    Put(root / "tiff", "tiled.tif", iotest::TiffWithTileSize(16, 16));
    n += 2;
    // Run-length bitmaps: rows encoded to their padded width, and the two kinds of codes a hostile
    // file repeats (ends of line, deltas), in small images.
    Put(root / "bmp", "rle8_padded_rows.bmp", iotest::RleBmpPaddedRows(13, 5));
    Put(root / "bmp", "rle8_ends_of_line.bmp", iotest::RleBmp(40, 6, false, {3, 1, 0, 0, 0, 0, 0, 2, 5, 1, 2, 9, 0, 1}));
    Put(root / "bmp", "rle4_runs.bmp", iotest::RleBmp(5, 2, true, {8, 0x12, 0, 0, 0, 8, 0x34, 0x56, 0x78, 0x9A, 0, 1}));
    Put(root / "tiff", "float_taller_than_its_strips.tif", iotest::TiffFloatTallerThanItsStrips());
    // Documents with a layer and a user mask reaching past a tiny canvas.
    Put(root / "psd", "layer_past_the_canvas.psd", iotest::PsdHugeLayerOnATinyCanvas(200));
    Put(root / "psd", "mask_past_the_canvas.psd", iotest::PsdHugeMaskOnATinyLayer(200));
    n += 6;
    for (rtl::TPixelFormat pf : {rtl::TPixelFormat::pf24bit, rtl::TPixelFormat::pf32bit}) {
        rtl::TBitmap b(5, 3, pf);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < b.RowBytes(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(y * 31 + i * 7);
        rtl::TMemoryStream ms;
        b.SaveToStream(ms);
        Put(root / "rtl_bitmap", pf == rtl::TPixelFormat::pf24bit ? "24.bmp" : "32.bmp",
            std::vector<uint8_t>(ms.Memory(), ms.Memory() + ms.Size()));
        n += 1;
    }
    std::printf("%d seed files written\n", n);
    return 0;
}
