// Writes the seed corpus of the fuzz targets: the files the reader tests make (hand-made PSD
// documents and TIFF layouts, and what our writers produce for every pixel format), one folder
// per target. Run by the suite before the replays.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "QorvComps/PaintEngine/DataParserTestSupport.h"
#include "QorvComps/PaintEngine/QorvComps_DataParser.h"
#include "platform/gr32/GR32.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/DicomFixtures.h"
#include "platform/pictor/Jpeg2000Fixtures.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/RawFixtures.h"
#include "platform/pictor/VideoFixtures.h"
#include "platform/pictor/WmfFixtures.h"
#include "platform/rtl/Graphics.h"
#include "support/TestImages.h"
#include "tonvale/AcvFormat.h"
#include "tonvale/levels/gmLevelsTool.h"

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

std::vector<uint8_t> Bytes(rtl::TMemoryStream& ms) { return std::vector<uint8_t>(ms.Memory(), ms.Memory() + ms.Size()); }

void PutLE(std::vector<uint8_t>& d, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A run-length BMP (RLE8, or RLE4 when `four`) of width x height over a 16-colour palette, with
// the given compressed data; a negative height is top-down.
std::vector<uint8_t> RleBmp(int width, int height, bool four, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> d = {'B', 'M'};
    const uint32_t offset = 14 + 40 + 16 * 4;
    PutLE(d, offset + static_cast<uint32_t>(data.size()), 4);
    PutLE(d, 0, 4);
    PutLE(d, offset, 4);
    PutLE(d, 40, 4);
    PutLE(d, static_cast<uint32_t>(width), 4);
    PutLE(d, static_cast<uint32_t>(height), 4);
    PutLE(d, 1, 2);
    PutLE(d, four ? 4 : 8, 2);
    PutLE(d, four ? 2 : 1, 4);
    PutLE(d, static_cast<uint32_t>(data.size()), 4);
    PutLE(d, 2835, 4);
    PutLE(d, 2835, 4);
    PutLE(d, 16, 4);
    PutLE(d, 0, 4);
    for (uint32_t i = 0; i < 16; ++i) PutLE(d, (i * 16) | (255 - i * 16) << 16, 4);
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// An icon of the given images: BMP files become directory images (file header dropped, height
// doubled, an AND mask of alternate bits added); PNG files are taken whole.
std::vector<uint8_t> Icon(const std::vector<std::vector<uint8_t>>& images) {
    std::vector<std::vector<uint8_t>> entries;
    for (const std::vector<uint8_t>& im : images) {
        if (im.size() < 26 || im[0] != 'B') {
            entries.push_back(im);
            continue;
        }
        std::vector<uint8_t> e(im.begin() + 14, im.end());
        const uint32_t w = e[4] | e[5] << 8, h = e[8] | e[9] << 8;
        e[8] = static_cast<uint8_t>(2 * h);
        e[9] = static_cast<uint8_t>((2 * h) >> 8);
        e.insert(e.end(), static_cast<size_t>((w + 31) / 32 * 4 * h), 0x55);
        entries.push_back(e);
    }
    std::vector<uint8_t> d = {0, 0, 1, 0, static_cast<uint8_t>(entries.size()), 0};
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const std::vector<uint8_t>& e : entries) {
        const uint8_t entry[16] = {13, 7, 0, 0, 1, 0, 32, 0,
                                   static_cast<uint8_t>(e.size()), static_cast<uint8_t>(e.size() >> 8),
                                   static_cast<uint8_t>(e.size() >> 16), 0,
                                   static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                                   static_cast<uint8_t>(offset >> 16), 0};
        d.insert(d.end(), entry, entry + 16);
        offset += static_cast<uint32_t>(e.size());
    }
    for (const std::vector<uint8_t>& e : entries) d.insert(d.end(), e.begin(), e.end());
    return d;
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
            Put(root / "tga", name + ".tga", io::WriteTGA(b, false));
            Put(root / "tga", name + "_rle.tga", io::WriteTGA(b, true));
            Put(root / "pcx", name + ".pcx", io::WritePCX(b));
            Put(root / "dcx", name + ".dcx", io::WriteDCX(b));
            Put(root / "wbmp", name + ".wbmp", io::WriteWBMP(b));
            Put(root / "ico", name + ".ico", Icon({io::WriteBMP(b), io::WritePNG(b)}));
            Put(root / "gif", name + ".gif", io::WriteGIF(b, alpha));
            Put(root / "jpeg2000", name + ".jp2", io::WriteJPEG2000(b, false, alpha, 0.3));
            Put(root / "jpeg2000", name + ".j2k", io::WriteJPEG2000(b, true, !alpha, 0.3));
            n += 14;
        }
    // A code stream carrying comment padding and a last tile-part of length 0.
    Put(root / "jpeg2000", "padded.j2k", j2kfixture::PaddedStream(64, 48, 100, j2kfixture::TPadding::MainHeader, true));
    ++n;
    // Grey indices under a palette of three columns: the decoder makes RGB components of them.
    {
        TIEBitmap indices(24, 16, ie8g);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) indices.ScanLine(y)[x] = uint8_t((x + y) % 4);
        const std::vector<std::vector<uint8_t>> columns = {{0, 90, 180, 255}, {255, 0, 60, 120}, {30, 200, 10, 255}};
        Put(root / "jpeg2000", "palette.jp2",
            j2kfixture::Jp2(io::WriteJPEG2000(indices, true, true, 1.0), j2kfixture::Palette(columns)));
        ++n;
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
    // JPEG in every coding a file may use (Huffman and arithmetic, sequential and progressive),
    // colour and grey.
    for (const auto& c : iotest::JpegCodings) {
        const std::string name = std::string("coding_") + c.name;
        Put(root / "jpeg", name + ".jpg", iotest::EncodeJpeg(*testimg::PhotoLike(24, 17), c.coding));
        Put(root / "jpeg", name + "_grey.jpg", iotest::EncodeJpeg(*iotest::Converted(*testimg::PhotoLike(9, 20), ie8g), c.coding));
        n += 2;
    }
    // Flat pictures written marker by marker: one-code tables, runs of empty blocks, scans repeated
    // past what the data pays for, refinement scans each followed by padding that decodes nothing.
    Put(root / "jpeg", "flat_baseline.jpg", iotest::FlatGreyJpeg({40, 30, false, false, 0, 0}));
    Put(root / "jpeg", "flat_progressive_empty_scans.jpg", iotest::FlatGreyJpeg({64, 48, true, false, 5, 0}));
    Put(root / "jpeg", "flat_progressive_120_scans.jpg", iotest::FlatGreyJpeg({16, 16, true, false, 120, 0}));
    Put(root / "jpeg", "flat_refinement_scans_padded.jpg", iotest::FlatGreyJpeg({64, 48, true, false, 6, 0, true, 40, 0x01}));
    Put(root / "jpeg", "flat_refinements_in_order.jpg", iotest::FlatGreyJpeg({64, 48, true, false, 3, 0, true, 40, 0x01, true, 1, true}));
    Put(root / "jpeg", "flat_colour_refinements_in_order.jpg",
        iotest::FlatGreyJpeg({40, 24, true, false, 2, 0, true, 0, 0, true, 3, true}));
    n += 4;
    // BMP run-length data: runs, absolute runs (padded), end of line, delta escapes, end of
    // picture; bottom-up and top-down, eight and four bits.
    const std::vector<uint8_t> rle8 = {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 0, 2, 2, 1, 3, 2, 0, 0, 0, 1};
    const std::vector<uint8_t> rle4 = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 0, 1, 0x70, 0, 1};
    Put(root / "bmp", "rle8.bmp", RleBmp(5, 3, false, rle8));
    Put(root / "bmp", "rle8_topdown.bmp", RleBmp(5, -3, false, rle8));
    Put(root / "bmp", "rle4.bmp", RleBmp(5, 2, true, rle4));
    Put(root / "bmp", "rle8_deltas.bmp", RleBmp(40, 600, false, {0, 2, 3, 255, 0, 2, 0, 255, 4, 7, 0, 0, 0, 1}));
    n += 4;
    // The paint engine's tagged parameter text: every kind of value, elements and an empty tag.
    {
        qorvcomps::TQorvComps_DataParser p(false);
        const char* const strings[] = {"text with = and spaces"};
        const double floats[] = {-1234.5678, 0.5};
        const int32_t ints[] = {-2147483647 - 1, 42};
        dataparsertest::WriteAllKinds(p, strings, floats, ints);
        rtl::TMemoryStream ms;
        p.WriteTags_ToStream(ms);
        Put(root / "dataparser", "all_kinds.txt", Bytes(ms));
        Put(root / "dataparser", "marked.txt", iotest::Bytes("\xEF\xBB\xBF\xEF\xBB\xBFS_TAG_START\r\nv\r\nS_TAG_END\r\n"));
        n += 2;
    }
    // A levels preset (".glv") with every setting away from its default.
    {
        gr32::TBitmap32 src(4, 4);
        tonvale::TgmLevelsTool tool(src);
        for (int c = 0; c < 5; ++c) {
            tool.Levels()->SetGamma(c, 0.25 + c);
            tool.Levels()->SetLowInput(c, 3 + c);
            tool.Levels()->SetHighOutput(c, 255 - 9 * c);
        }
        tool.SetChannel(2);
        rtl::TMemoryStream ms;
        tool.SaveToStream(&ms);
        Put(root / "glv", "custom.glv", Bytes(ms));
        n += 1;
    }
    // Curves presets (".acv"): identity curves, and curves with the most points.
    {
        tonvale::TAcvCurves curves;
        for (auto& c : curves) {
            c.Count = 2;
            c.Input[1] = c.Output[1] = 255;
        }
        Put(root / "acv", "identity.acv", tonvale::AcvEncode(curves));
        for (auto& c : curves) {
            c.Count = tonvale::AcvMaxPointsPerCurve;
            for (int i = 0; i < c.Count; ++i) {
                c.Input[static_cast<size_t>(i)] = i * 8;
                c.Output[static_cast<size_t>(i)] = 255 - i * 8;
            }
        }
        Put(root / "acv", "full.acv", tonvale::AcvEncode(curves));
        n += 2;
    }
    {
        // A photo-like image: thousands of colours take the GIF quantiser's path.
        auto photo = testimg::PhotoLike(40, 30);
        Put(root / "gif", "photo.gif", io::WriteGIF(*photo, true));
        ++n;
    }
    for (int orientation : {1, 6}) {
        const double neutral[3] = {0.5, 1.0, 0.75};
        Put(root / "raw", "bayer" + std::to_string(orientation) + ".dng",
            rawfixture::MakeDng(32, 24, orientation, neutral, [](int x, int y, int c) { return (x * 97 + y * 31 + c * 500) % 4096; }));
        ++n;
    }
    {
        // Two-frame clips of each container, and HD Photo files from jxrlib's encoder tool.
        auto a = testimg::PhotoLike(32, 24, 2);
        auto b = testimg::Checkerboard(32, 24, 4);
        const std::filesystem::path tmp = root / "clip.tmp";
        const std::pair<const char*, AVCodecID> clips[] = {{"avi", AV_CODEC_ID_MPEG4}, {"mpeg", AV_CODEC_ID_MPEG1VIDEO},
                                                           {"asf", AV_CODEC_ID_WMV2}, {"mpegts", AV_CODEC_ID_MPEG2VIDEO}};
        for (const auto& [muxer, codec] : clips) {
            Put(root / "video", std::string("clip.") + muxer, videofixture::EncodeClip(tmp.string(), muxer, codec, {a.get(), b.get()}));
            ++n;
        }
        // Flat H.264 in AVI: one stream, and a small one before a larger one (only the first is read).
        Put(root / "video", "h264.avi", videofixture::FlatH264Avi(tmp.string(), 1, 32, 32));
        Put(root / "video", "h264-streams.avi",
            videofixture::MuxPackets(tmp.string(), "avi",
                                     {videofixture::TStream{AV_CODEC_ID_H264, 32, 16, {videofixture::FlatH264(32, 16)}},
                                      videofixture::TStream{AV_CODEC_ID_H264, 64, 64, {videofixture::FlatH264(64, 64, 40)}}}));
        n += 2;
        std::filesystem::remove(tmp);
        const std::filesystem::path bmp = root / "hdphoto.bmp", jxr = root / "hdphoto.jxr";
        auto withAlpha = testimg::Clone(*a);
        testimg::AddRandomAlpha(*withAlpha, 3);
        // The alpha in a plane of its own (the encoder's default) and interleaved.
        const std::tuple<const char*, const TIEBitmap*, const char*> files[] = {
            {"photo_q1.jxr", a.get(), "-q 1"},
            {"photo_q0.7.jxr", a.get(), "-q 0.7"},
            {"alpha_planar.jxr", withAlpha.get(), "-q 1 -c 22 -a 2"},
            {"alpha_interleaved_q0.8.jxr", withAlpha.get(), "-q 0.8 -c 22 -a 3"},
        };
        for (const auto& [name, image, args] : files) {
            iotest::WriteBytes(bmp.string(), io::WriteBMP(*image));
            const std::string cmd = "JxrEncApp -i '" + bmp.string() + "' -o '" + jxr.string() + "' " + args + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) {
                Put(root / "hdphoto", name, iotest::ReadBytes(jxr.string()));
                ++n;
            }
        }
        std::filesystem::remove(bmp);
        std::filesystem::remove(jxr);
    }
    {
        dicomfixture::TDicom grey{10, 6, 2, gdcm::PixelFormat::UINT16, 12, 1, gdcm::PhotometricInterpretation::MONOCHROME2,
                                  "100|200", false, {}};
        for (int i = 0; i < 10 * 6 * 2; ++i) { grey.pixels.push_back(uint8_t(i * 7)); grey.pixels.push_back(uint8_t(i % 16)); }
        Put(root / "dicom", "grey16.dcm", dicomfixture::GdcmFile(grey));
        grey.rle = true;
        Put(root / "dicom", "grey16_rle.dcm", dicomfixture::GdcmFile(grey));
        dicomfixture::TDicom rgb{8, 4, 1, gdcm::PixelFormat::UINT8, 8, 3, gdcm::PhotometricInterpretation::RGB, "", false, {}};
        for (int i = 0; i < 8 * 4 * 3; ++i) rgb.pixels.push_back(uint8_t(i * 11));
        Put(root / "dicom", "rgb.dcm", dicomfixture::GdcmFile(rgb));
        n += 3;
        // JPEG 2000 pixel data: by GDCM's codec under both syntaxes, one frame over several
        // fragments, and two frames behind a basic offset table.
        grey.rle = false;
        dicomfixture::TEncapsulation j2k;
        j2k.jpeg2000 = 90;
        Put(root / "dicom", "grey16_j2k90.dcm", dicomfixture::GdcmFile(grey, j2k));
        // (GDCM's JPEG 2000 encoder breaks on colour images as small as the one above.)
        dicomfixture::TDicom rgb32{32, 16, 1, gdcm::PixelFormat::UINT8, 8, 3, gdcm::PhotometricInterpretation::RGB, "", false, {}};
        for (int i = 0; i < 32 * 16 * 3; ++i) rgb32.pixels.push_back(uint8_t(i * 11));
        j2k.jpeg2000 = 91;
        Put(root / "dicom", "rgb_j2k91.dcm", dicomfixture::GdcmFile(rgb32, j2k));
        grey.frames = 1;
        grey.pixels.resize(10 * 6 * 2);
        j2k.fragmentMax = 32;
        Put(root / "dicom", "grey16_j2k_fragments.dcm", dicomfixture::GdcmFile(grey, j2k));
        auto frame = [](uint32_t seed) {
            auto b = testimg::Noise(12, 8, ie8g, seed);
            auto s = io::WriteJPEG2000(*b, true, true, 1.0);
            if (s.size() % 2) s.push_back(0);
            return s;
        };
        dicomfixture::TDicom two{12, 8, 2, gdcm::PixelFormat::UINT8, 8, 1, gdcm::PhotometricInterpretation::MONOCHROME2,
                                 "", false, {}};
        dicomfixture::TEncapsulation table;
        table.fragments = {frame(1), frame(2)};
        table.offsetTable = {0, uint32_t(8 + table.fragments[0].size())};
        Put(root / "dicom", "two_frames_j2k_table.dcm", dicomfixture::GdcmFile(two, table));
        n += 4;
    }
    {
        // Metafiles: the test picture through each mapping, with text, and without the placeable header.
        using wmffixture::TWmfWriter;
        Put(root / "wmf", "picture.wmf", wmffixture::Picture(1).Bytes(0, 0, 200, 100, 96));
        TWmfWriter twips;
        Put(root / "wmf", "twips.wmf",
            twips.Window(-1500, 3000, 3000, 1500).Append(wmffixture::Picture(15, -1500, 3000)).Bytes(0, 0, 3000, 1500, 1440));
        TWmfWriter text;
        text.Window(0, 0, 200, 100).Rec(0x0521, {5, 'H' | 'e' << 8, 'l' | 'l' << 8, 'o', 50, 20});
        Put(root / "wmf", "text.wmf", text.Bytes(0, 0, 200, 100, 96));
        TWmfWriter plain;
        Put(root / "wmf", "plain.wmf", plain.Window(0, 0, 200, 100).Append(wmffixture::Picture(1)).Bytes(0, 0, 0, 0, 0));
        n += 4;
    }
    std::printf("%d seed files written\n", n);
    return 0;
}
