// PSD: layered round trips through the view, blend keys, names, the merged image, hand-made files
// (Pascal names only, raw channels, no layers) and refused kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;
using iotest::Copy;
using testimg::CompareBitmaps;
using io::TPSDImage;

namespace {

// Big-endian bytes, with length fields patched in once their section is complete.
struct TPsdBuilder {
    std::vector<uint8_t> d;
    void U8(unsigned v) { d.push_back(static_cast<uint8_t>(v)); }
    void U16(unsigned v) { U8(v >> 8); U8(v); }
    void U32(uint32_t v) { U16(v >> 16); U16(v & 0xFFFF); }
    void Text(const std::string& s) { d.insert(d.end(), s.begin(), s.end()); }
    size_t Open() { const size_t at = d.size(); U32(0); return at; }
    void Close(size_t at) {
        const uint32_t n = static_cast<uint32_t>(d.size() - at - 4);
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    }
    void Header(unsigned channels, uint32_t h, uint32_t w, unsigned depth = 8, unsigned mode = 3, unsigned version = 1) {
        Text("8BPS");
        U16(version);
        d.insert(d.end(), 6, 0);
        U16(channels);
        U32(h);
        U32(w);
        U16(depth);
        U16(mode);
        U32(0); // colour mode data
        U32(0); // image resources
    }
};

// One 2 x 1 layer with a Pascal name only and raw channels r, g, b, then a raw merged image.
std::vector<uint8_t> PascalNamedFile(unsigned channelCompression = 0) {
    TPsdBuilder b;
    b.Header(3, 1, 2);
    const size_t layerMask = b.Open();
    const size_t layerInfo = b.Open();
    b.U16(1);
    b.U32(0); b.U32(1); b.U32(1); b.U32(3); // top 0, left 1, bottom 1, right 3
    b.U16(3);
    for (unsigned id = 0; id < 3; ++id) { b.U16(id); b.U32(4); }
    b.Text("8BIMdiff");
    b.U8(51); b.U8(0); b.U8(0x02); b.U8(0); // opacity 51, hidden
    const size_t extra = b.Open();
    b.U32(0);
    b.U32(0);
    b.U8(4);
    b.Text("Caf\xE9"); // Latin-1
    b.U8(0); b.U8(0); b.U8(0);
    b.Close(extra);
    const uint8_t values[3][2] = {{10, 11}, {20, 21}, {30, 31}};
    for (const auto& v : values) { b.U16(channelCompression); b.U8(v[0]); b.U8(v[1]); }
    b.Close(layerInfo);
    b.U32(0);
    b.Close(layerMask);
    b.U16(0);
    for (int i = 0; i < 6; ++i) b.U8(0);
    return b.d;
}

// No layers: the merged image only, 4 channels (alpha last), raw or PackBits.
std::vector<uint8_t> MergedOnlyFile(bool rle) {
    TPsdBuilder b;
    b.Header(4, 2, 3);
    b.U32(0); // no layer and mask section
    const uint8_t planes[4][2][3] = {
        {{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}, {{13, 14, 15}, {16, 17, 18}}, {{255, 0, 128}, {255, 255, 255}}};
    if (!rle) {
        b.U16(0);
        for (const auto& plane : planes)
            for (const auto& row : plane)
                for (uint8_t v : row) b.U8(v);
    } else {
        b.U16(1);
        for (int i = 0; i < 8; ++i) b.U16(4); // each row: a literal of three
        for (const auto& plane : planes)
            for (const auto& row : plane) { b.U8(2); for (uint8_t v : row) b.U8(v); }
    }
    return b.d;
}

TPSDImage ReadPsd(const std::vector<uint8_t>& d) { return io::ReadPSD(d.data(), d.size()); }

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

TEST(PictorIOPSD, LayersSurviveARoundTripThroughTheView) {
    testimg::TempDir dir;
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::Gradient(40, 30));
    view.Layers(0)->Name = "Hintergrund";

    auto named = testimg::Noise(260, 11, ie24RGB, 4); // literal runs longer than 128, past the canvas
    testimg::AddRandomAlpha(*named, 6);
    view.LayersAdd(std::move(named));
    TIELayer* l1 = view.Layers(1);
    l1->Name = "Ebene ü 层";
    l1->PosX = 5;
    l1->PosY = -3;
    l1->Opacity = 0.5;
    l1->Operation = ielMul;

    view.LayersAdd(testimg::Checkerboard(300, 4, 7)); // rows longer than one PackBits run
    view.Layers(2)->Visible = false;
    view.Layers(2)->Operation = ielScreen;

    view.LayersAdd(testimg::Gradient(10, 10, ie8g));
    view.Layers(3)->Name = "Unbekannt";
    view.Layers(3)->BlendKey = "xyzw";

    view.LayersAdd(std::make_unique<TIEBitmap>());
    view.Layers(4)->Name = "leer";
    view.Layers(4)->PosX = 2;

    const std::string file = dir.file("layers.psd");
    view.IO().SaveToFile(file);

    TPictorView back;
    back.SelectRect(0, 0, 0, 0);
    back.IO().LoadFromFile(file);
    ASSERT_EQ(back.LayersCount(), 5);
    EXPECT_EQ(back.LayersCurrent(), 4);
    EXPECT_FALSE(back.Selected());
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const TIELayer& a = *view.Layers(i);
        const TIELayer& b = *back.Layers(i);
        EXPECT_EQ(b.Name, a.Name);
        EXPECT_EQ(b.PosX, a.PosX);
        EXPECT_EQ(b.PosY, a.PosY);
        EXPECT_EQ(b.Opacity, std::nearbyint(a.Opacity * 255) / 255.0);
        EXPECT_EQ(b.Visible, a.Visible);
        EXPECT_EQ(b.Operation, a.Operation);
        EXPECT_EQ(b.BlendKey, a.BlendKey);
        ASSERT_NE(b.Bitmap(), nullptr);
        EXPECT_EQ(CompareBitmaps(*b.Bitmap(), *iotest::Converted(*a.Bitmap(), ie24RGB)), "");
    }
    // Layer 2 had no alpha; layer 1's came back.
    EXPECT_TRUE(back.Layers(1)->Bitmap()->HasAlphaChannel());
    EXPECT_FALSE(back.Layers(2)->Bitmap()->HasAlphaChannel());
}

TEST(PictorIOPSD, BlendKeysMapToOperations) {
    const std::pair<const char*, TIERenderOperation> keys[] = {
        {"norm", ielNormal},    {"diff", ielSub},        {"smud", ielExclusion}, {"dark", ielMIN},
        {"lite", ielMAX},       {"div ", ielColorEdge},  {"idiv", ielColorBurn}, {"lddg", ielAdd},
        {"mul ", ielMul},       {"scrn", ielScreen},     {"over", ielOverlay},   {"hLit", ielHardLight},
        {"sLit", ielSoftLight}, {"hue ", ielHue},        {"sat ", ielSaturation}, {"colr", ielColor},
        {"lum ", ielLuminosity},
    };
    for (const auto& [key, op] : keys) {
        SCOPED_TRACE(key);
        TIELayer layer(testimg::Noise(2, 2));
        layer.Operation = op;
        std::vector<const TIELayer*> layers = {&layer};
        const auto bytes = io::WritePSD(layers, 2, 2, *io::FlattenLayers(layers, 2, 2));
        EXPECT_TRUE(Contains(bytes, iotest::Bytes(std::string("8BIM") + key)));
        const TPSDImage img = ReadPsd(bytes);
        ASSERT_EQ(img.layers.size(), 1u);
        EXPECT_EQ(img.layers[0]->Operation, op);
        EXPECT_EQ(img.layers[0]->BlendKey, "");
    }
    // An operation without a key of its own goes out as normal.
    TIELayer xorLayer(testimg::Noise(2, 2));
    xorLayer.Operation = ielXOR;
    std::vector<const TIELayer*> layers = {&xorLayer};
    const auto bytes = io::WritePSD(layers, 2, 2, *io::FlattenLayers(layers, 2, 2));
    EXPECT_TRUE(Contains(bytes, iotest::Bytes("8BIMnorm")));
    EXPECT_EQ(ReadPsd(bytes).layers[0]->Operation, ielNormal);
}

TEST(PictorIOPSD, NamesAreWrittenAsLatin1AndUnicode) {
    TIELayer layer(testimg::Noise(2, 2));
    layer.Name = "Ebene ü 层";
    std::vector<const TIELayer*> layers = {&layer};
    const auto bytes = io::WritePSD(layers, 2, 2, *io::FlattenLayers(layers, 2, 2));
    // Pascal: 9 characters, the one outside Latin-1 as '?'.
    EXPECT_TRUE(Contains(bytes, iotest::Bytes(std::string("\x09") + "Ebene \xFC ?")));
    // luni: count 9, then UTF-16BE.
    std::vector<uint8_t> luni = iotest::Bytes(std::string("luni"));
    for (uint8_t v : {0, 0, 0, 0x16, 0, 0, 0, 9}) luni.push_back(v); // block length 22, 9 units
    for (char16_t u : std::u16string(u"Ebene ü 层")) {
        luni.push_back(static_cast<uint8_t>(u >> 8));
        luni.push_back(static_cast<uint8_t>(u));
    }
    EXPECT_TRUE(Contains(bytes, luni));

    // A long name is cut to 255 Latin-1 characters; the Unicode block keeps it whole.
    layer.Name = std::string(300, 'x') + "𝄞";
    const auto longBytes = io::WritePSD(layers, 2, 2, *io::FlattenLayers(layers, 2, 2));
    EXPECT_TRUE(Contains(longBytes, iotest::Bytes("\xFF" + std::string(255, 'x'))));
    EXPECT_EQ(ReadPsd(longBytes).layers[0]->Name, layer.Name);
}

TEST(PictorIOPSD, PascalNameAndRawChannels) {
    const TPSDImage img = ReadPsd(PascalNamedFile());
    ASSERT_EQ(img.layers.size(), 1u);
    const TIELayer& l = *img.layers[0];
    EXPECT_EQ(l.Name, "Café");
    EXPECT_EQ(l.PosX, 1);
    EXPECT_EQ(l.PosY, 0);
    EXPECT_EQ(l.Opacity, 51 / 255.0);
    EXPECT_FALSE(l.Visible);
    EXPECT_EQ(l.Operation, ielSub);
    ASSERT_EQ(l.Width(), 2);
    EXPECT_EQ(l.Bitmap()->Pixels_ie24RGB(0, 0), CreateRGB(10, 20, 30));
    EXPECT_EQ(l.Bitmap()->Pixels_ie24RGB(1, 0), CreateRGB(11, 21, 31));
    EXPECT_FALSE(l.Bitmap()->HasAlphaChannel());
    EXPECT_THROW(ReadPsd(PascalNamedFile(2)), EIEException); // ZIP channels
}

TEST(PictorIOPSD, AFileWithoutLayersGivesOneLayerFromTheMergedImage) {
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "PackBits" : "raw");
        const auto bytes = MergedOnlyFile(rle);
        const TPSDImage img = ReadPsd(bytes);
        EXPECT_TRUE(img.layers.empty());
        ASSERT_TRUE(img.merged);
        EXPECT_EQ(img.merged->Pixels_ie24RGB(2, 1), CreateRGB(6, 12, 18));
        ASSERT_TRUE(img.merged->HasAlphaChannel());
        EXPECT_EQ(img.merged->AlphaChannel()->ScanLine(0)[1], 0);
        EXPECT_EQ(img.merged->AlphaChannel()->ScanLine(0)[2], 128);

        testimg::TempDir dir;
        iotest::WriteBytes(dir.file("m.psd"), bytes);
        TPictorView view;
        view.LayersAdd(testimg::Noise(3, 3));
        view.IO().LoadFromFile(dir.file("m.psd"));
        ASSERT_EQ(view.LayersCount(), 1);
        EXPECT_EQ(CompareBitmaps(*view.IEBitmap(), *img.merged), "");
    }
}

TEST(PictorIOPSD, APackBitsRowThatEndsShortIsCorrupt) {
    auto bytes = MergedOnlyFile(true);
    // The first row: header 2 (a literal of three) becomes 1, so its last byte reads as a header
    // asking for more bytes than the row holds.
    const size_t firstRow = bytes.size() - 8 * 4;
    ASSERT_EQ(bytes[firstRow], 2);
    bytes[firstRow] = 1;
    try {
        ReadPsd(bytes);
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message(), "corrupt PSD RLE data");
    }
}

TEST(PictorIOPSD, RefusedKinds) {
    const std::pair<const char*, std::function<void(TPsdBuilder&)>> cases[] = {
        {"PSB", [](TPsdBuilder& b) { b.Header(3, 1, 1, 8, 3, 2); }},
        {"16 bits", [](TPsdBuilder& b) { b.Header(3, 1, 1, 16, 3); }},
        {"CMYK", [](TPsdBuilder& b) { b.Header(4, 1, 1, 8, 4); }},
        {"grey", [](TPsdBuilder& b) { b.Header(1, 1, 1, 8, 1); }},
    };
    for (const auto& [name, make] : cases) {
        TPsdBuilder b;
        make(b);
        b.U32(0);
        b.U16(0);
        for (int i = 0; i < 4; ++i) b.U8(0);
        try {
            ReadPsd(b.d);
            ADD_FAILURE() << name << ": no exception";
        } catch (const EIEException& e) {
            EXPECT_NE(e.Message().find("PS"), std::string::npos) << e.Message();
        }
    }
}

TEST(PictorIOPSD, FlattenIsTheViewsComposite) {
    // Opaque red under blue at half opacity. The view weighs opacity as a byte, 0.5 * 255 = 127.5
    // rounded to even 128: blue 255 * 128 / 255 = 128, red 255 * 127 / 255 = 127.
    TIELayer red(std::make_unique<TIEBitmap>(2, 1, ie24RGB));
    red.Bitmap()->Fill(0x0000FF);
    TIELayer blue(std::make_unique<TIEBitmap>(1, 1, ie24RGB));
    blue.Bitmap()->Fill(0xFF0000);
    blue.Opacity = 0.5;
    blue.PosX = 1;
    auto flat = io::FlattenLayers({&red, &blue}, 2, 1);
    EXPECT_EQ(flat->Pixels_ie24RGB(0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(flat->Pixels_ie24RGB(1, 0), CreateRGB(127, 0, 128));
    EXPECT_EQ(flat->AlphaChannel()->ScanLine(0)[1], 255);

    // Alone over transparency, a pixel keeps its colour and takes its alpha times the opacity.
    TIELayer glass(std::make_unique<TIEBitmap>(3, 1, ie24RGB));
    glass.Bitmap()->Fill(0x336699);
    TIEBitmap* a = glass.Bitmap()->AlphaChannel();
    a->ScanLine(0)[0] = 0;
    a->ScanLine(0)[1] = 128;
    a->ScanLine(0)[2] = 255;
    glass.Opacity = 0.5;
    flat = io::FlattenLayers({&glass}, 4, 1);
    EXPECT_EQ(flat->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(flat->AlphaChannel()->ScanLine(0)[1], 64);
    EXPECT_EQ(flat->AlphaChannel()->ScanLine(0)[2], 128); // 127.5 to even
    EXPECT_EQ(flat->AlphaChannel()->ScanLine(0)[3], 0);   // beyond the layer
    EXPECT_EQ(flat->Pixels_ie24RGB(1, 0), CreateRGB(0x99, 0x66, 0x33));

    // Hidden layers and layers off the canvas add nothing.
    glass.Visible = false;
    TIELayer off(testimg::Noise(2, 2));
    off.PosX = -5;
    flat = io::FlattenLayers({&glass, &off}, 4, 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(flat->AlphaChannel()->ScanLine(0)[x], 0);
}

TEST(PictorIOPSD, TheMergedSectionHoldsTheFlattenedLayers) {
    TIELayer bottom(testimg::Gradient(30, 20));
    auto topBitmap = testimg::Noise(10, 8, ie24RGB, 2);
    testimg::AddRandomAlpha(*topBitmap, 3);
    TIELayer top(std::move(topBitmap));
    top.PosX = 25; // partly off the canvas
    top.PosY = 4;
    top.Opacity = 179 / 255.0; // as a file stores it, so the flattened images can match
    std::vector<const TIELayer*> layers = {&bottom, &top};
    auto flat = io::FlattenLayers(layers, 30, 20);
    const auto bytes = io::WritePSD(layers, 30, 20, *flat);
    // The same file without its layer section: the reader falls back on the merged image.
    const uint32_t layerMaskLength = uint32_t(bytes[34]) << 24 | bytes[35] << 16 | bytes[36] << 8 | bytes[37];
    std::vector<uint8_t> mergedOnly(bytes.begin(), bytes.begin() + 34);
    mergedOnly.insert(mergedOnly.end(), {0, 0, 0, 0});
    mergedOnly.insert(mergedOnly.end(), bytes.begin() + 38 + layerMaskLength, bytes.end());
    const TPSDImage img = ReadPsd(mergedOnly);
    ASSERT_TRUE(img.merged);
    // The opaque bottom layer covers the canvas: no transparency left, so no alpha channel read.
    ASSERT_TRUE(flat->AlphaChannel()->Full);
    flat->RemoveAlphaChannel();
    EXPECT_EQ(CompareBitmaps(*img.merged, *flat), "");

    // A bitmap loading the layered file gets the same flattened image.
    TIEBitmap target;
    rtl::TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    TPictorIO(&target).LoadFromStream(ms, ioPSD);
    EXPECT_EQ(CompareBitmaps(target, *flat), "");
}

TEST(PictorIOPSD, ABitmapSavesAsOneLayer) {
    auto src = testimg::Noise(12, 9, ie24RGB, 11);
    testimg::AddRandomAlpha(*src, 12);
    rtl::TMemoryStream ms;
    TPictorIO(src.get()).SaveToStream(ms, ioPSD);
    const TPSDImage img = ReadPsd(std::vector<uint8_t>(ms.Memory(), ms.Memory() + ms.Size()));
    ASSERT_EQ(img.layers.size(), 1u);
    EXPECT_EQ(CompareBitmaps(*img.layers[0]->Bitmap(), *src), "");
    TIEBitmap back;
    ms.SetPosition(0);
    TPictorIO(&back).LoadFromStream(ms);
    EXPECT_EQ(CompareBitmaps(back, *src), "");
}

TEST(PictorIOPSD, LayersLargerThanPsdAllowsAreRefused) {
    TIELayer wide(std::make_unique<TIEBitmap>(30001, 1, ie8g));
    std::vector<const TIELayer*> layers = {&wide};
    TIEBitmap merged(10, 1, ie24RGB);
    EXPECT_THROW(io::WritePSD(layers, 10, 1, merged), EIEException);
    TIEBitmap big(30001, 1, ie24RGB);
    EXPECT_THROW(io::WritePSD({}, 30001, 1, big), EIEException);
}
