// PSD: layered round trips through the view, blend keys, names, the merged image, hand-made files
// (Pascal names only, raw channels, no layers) and refused kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include <sys/resource.h>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/rtl/Sanitizer.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;
using iotest::Copy;
using testimg::CompareBitmaps;
using io::TPSDImage;

namespace {

using iotest::TPsdBuilder;

// One 2 x 1 layer with a Pascal name only and raw channels r, g, b at (1, 0) on a 3 x 1 canvas,
// then a raw merged image.
std::vector<uint8_t> PascalNamedFile(unsigned channelCompression = 0) {
    TPsdBuilder b;
    b.Header(3, 1, 3);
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
    for (int i = 0; i < 9; ++i) b.U8(0);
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
        // Layers that reach past the 40 x 30 canvas come back whole, at their own position.
        EXPECT_EQ(b.PosX, a.PosX);
        EXPECT_EQ(b.PosY, a.PosY);
        const auto expected = a.Bitmap()->IsEmpty() ? std::make_unique<TIEBitmap>(0, 0, ie24RGB)
                                                    : iotest::Converted(*a.Bitmap(), ie24RGB);
        EXPECT_EQ(b.Opacity, std::nearbyint(a.Opacity * 255) / 255.0);
        EXPECT_EQ(b.Visible, a.Visible);
        EXPECT_EQ(b.Operation, a.Operation);
        EXPECT_EQ(b.BlendKey, a.BlendKey);
        ASSERT_NE(b.Bitmap(), nullptr);
        EXPECT_EQ(CompareBitmaps(*b.Bitmap(), *expected), "");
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
    EXPECT_THROW(ReadPsd(PascalNamedFile(2)), EIEException); // ZIP compression word over raw bytes
    EXPECT_THROW(ReadPsd(PascalNamedFile(4)), EIEException); // no such compression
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
        {"version 3", [](TPsdBuilder& b) { b.Header(3, 1, 1, 8, 3, 3); }},
        {"32 bits", [](TPsdBuilder& b) { b.Header(3, 1, 1, 32, 3); }},
        {"1 bit", [](TPsdBuilder& b) { b.Header(1, 1, 1, 1, 0); }},
        {"indexed", [](TPsdBuilder& b) { b.Header(1, 1, 1, 8, 2); }},
        {"Lab", [](TPsdBuilder& b) { b.Header(3, 1, 1, 8, 9); }},
        {"CMYK of three channels", [](TPsdBuilder& b) { b.Header(3, 1, 1, 8, 4); }},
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

// ---- files as other programs write them ----

namespace {

using iotest::TPsdLayerSpec;

uint8_t AlphaOf(const TIELayer& l, int x, int y) {
    TIEBitmap* b = l.Bitmap();
    return b->HasAlphaChannel() ? b->AlphaChannel()->ScanLine(y)[x] : 255;
}

bool HasNote(const std::vector<std::string>& notes, const std::string& part) {
    for (const auto& n : notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

std::string ReadError(const std::vector<uint8_t>& bytes) {
    try {
        ReadPsd(bytes);
    } catch (const EIEException& e) {
        return e.Message();
    }
    return "no exception";
}

} // namespace

// A group below full opacity (or with a blend of its own) becomes one layer: its layers
// composited on their own, the group's opacity, visibility and blend on the result.
TEST(PictorIOPSDRead, GroupsThatFadeOrBlendBecomeOneLayer) {
    // bg; outer (51, norm) { a (200); inner (128, hidden) { b } }; top.
    const TPSDImage img = ReadPsd(iotest::PsdGroupsFixture());
    ASSERT_EQ(img.layers.size(), 3u); // no divider or group records
    const char* names[] = {"bg", "outer", "top"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(img.layers[i]->Name, names[i]);
    EXPECT_TRUE(img.layers[0]->Visible);
    EXPECT_EQ(img.layers[0]->Opacity, 1.0);
    const TIELayer& outer = *img.layers[1];
    EXPECT_TRUE(outer.Visible);
    EXPECT_DOUBLE_EQ(outer.Opacity, 51 / 255.0);
    EXPECT_EQ(outer.Operation, ielNormal);
    // The hidden inner group adds nothing: the span and pixels are a's, at a's own opacity.
    EXPECT_EQ(outer.PosX, 0);
    EXPECT_EQ(outer.PosY, 0);
    ASSERT_EQ(outer.Bitmap()->Width(), 2);
    ASSERT_EQ(outer.Bitmap()->Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(outer.Bitmap()->Pixels_ie24RGB(x, y), CreateRGB(50, 60, 70));
            EXPECT_EQ(AlphaOf(outer, x, y), 200);
        }
    EXPECT_TRUE(img.layers[2]->Visible);
    EXPECT_EQ(img.layers[2]->Opacity, 1.0);
    EXPECT_TRUE(HasNote(img.notes, "group \"outer\": its layers merged into one layer"));
    EXPECT_TRUE(HasNote(img.notes, "group \"inner\": its layers merged"));
    EXPECT_FALSE(HasNote(img.notes, "blend mode"));

    // A divider without its group, or a group never closed.
    using L = TPsdLayerSpec;
    EXPECT_EQ(ReadError(iotest::MakePsd(2, 1, {L::Solid("x", 0, 0, 2, 1, 1, 1, 1), L::GroupEnd()})),
              "inconsistent PSD layer groups");
    EXPECT_EQ(ReadError(iotest::MakePsd(2, 1, {L::Solid("x", 0, 0, 2, 1, 1, 1, 1), L::Group("g", 255, false)})),
              "inconsistent PSD layer groups");
}

// A pass-through group at full opacity leaves its layers in place; hiding it hides them.
TEST(PictorIOPSDRead, PassThroughGroupsAtFullOpacityKeepTheirLayers) {
    using L = TPsdLayerSpec;
    L x = L::Solid("x", 0, 0, 2, 1, 1, 2, 3);
    x.opacity = 200;
    const TPSDImage img = ReadPsd(iotest::MakePsd(
        2, 1,
        {L::Solid("bg", 0, 0, 2, 1, 9, 9, 9), L::GroupEnd(), x, L::GroupEnd(), L::Solid("y", 1, 0, 1, 1, 4, 5, 6),
         L::Group("h", 255, true), L::Group("p", 255, false), L::Solid("z", 0, 0, 1, 1, 7, 8, 9)}));
    ASSERT_EQ(img.layers.size(), 4u);
    const char* names[] = {"bg", "x", "y", "z"};
    const bool visible[] = {true, true, false, true};
    const double opacity[] = {1.0, 200 / 255.0, 1.0, 1.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(img.layers[i]->Name, names[i]);
        EXPECT_EQ(img.layers[i]->Visible, visible[i]) << names[i];
        EXPECT_DOUBLE_EQ(img.layers[i]->Opacity, opacity[i]) << names[i];
    }
    EXPECT_TRUE(img.notes.empty());
}

namespace {

// A backdrop (white by default), then a group of two opaque layers overlapping at x = 1 (grey
// 155 over both pixels, a colour over the second): on white, fading the group as a whole and
// fading each of its layers differ by 25 levels.
std::vector<uint8_t> FadedGroupFixture(uint8_t opacity, const std::string& blend = "pass", uint8_t backdrop = 255) {
    using L = TPsdLayerSpec;
    return iotest::MakePsd(2, 1,
                           {L::Solid("backdrop", 0, 0, 2, 1, backdrop, backdrop, backdrop), L::GroupEnd(),
                            L::Solid("grey", 0, 0, 2, 1, 155, 155, 155), L::Solid("colour", 1, 0, 1, 1, 10, 100, 200),
                            L::Group("g", opacity, false, blend)});
}

// The picture a document shows, read with its layers (flattened as the view composites them)
// and read straight into a bitmap.
std::pair<std::unique_ptr<TIEBitmap>, std::unique_ptr<TIEBitmap>> BothReads(const std::vector<uint8_t>& bytes) {
    const TPSDImage img = ReadPsd(bytes);
    std::vector<const TIELayer*> layers;
    for (const auto& l : img.layers) layers.push_back(l.get());
    auto layered = io::FlattenLayers(layers, img.width, img.height);
    testimg::TempDir dir;
    const std::string file = dir.file("doc.psd");
    iotest::WriteBytes(file, bytes);
    auto flat = std::make_unique<TIEBitmap>();
    TPictorIO(flat.get()).LoadFromFile(file);
    return {std::move(layered), std::move(flat)};
}

} // namespace

TEST(PictorIOPSDRead, AGroupIsFadedAsAWholeNotLayerByLayer) {
    const double o = 128 / 255.0;
    const auto fade = [o](double top, double below) { return top * o + below * (1 - o); };
    const uint8_t colour[3] = {10, 100, 200};
    const auto [layered, flat] = BothReads(FadedGroupFixture(128));
    for (const TIEBitmap* b : {layered.get(), flat.get()}) {
        ASSERT_EQ(b->Width(), 2);
        TIEBitmap& pic = *const_cast<TIEBitmap*>(b);
        // Where one layer shows, both ways agree.
        EXPECT_NEAR(pic.Pixels_ie24RGB(0, 0).r, fade(155, 255), 1.0);
        const TRGB p = pic.Pixels_ie24RGB(1, 0);
        const int got[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            // The group's own composite shows the colour alone, then it is faded over white.
            EXPECT_NEAR(got[c], fade(colour[c], 255), 1.0);
            // Not the colour faded over the faded grey.
            EXPECT_GT(std::abs(got[c] - fade(colour[c], fade(155, 255))), 20.0);
        }
    }
}

TEST(PictorIOPSDRead, AGroupsBlendModeAppliesToItsComposite) {
    const std::vector<uint8_t> bytes = FadedGroupFixture(255, "mul ", 200);
    const TPSDImage img = ReadPsd(bytes);
    ASSERT_EQ(img.layers.size(), 2u);
    EXPECT_EQ(img.layers[1]->Operation, ielMul);
    EXPECT_FALSE(HasNote(img.notes, "blend mode"));
    // The composite (grey, then the colour at x = 1) multiplies the backdrop of 200.
    const uint8_t expected[2][3] = {{155, 155, 155}, {10, 100, 200}};
    const auto [layered, flat] = BothReads(bytes);
    for (const TIEBitmap* b : {layered.get(), flat.get()})
        for (int x = 0; x < 2; ++x) {
            const TRGB p = const_cast<TIEBitmap*>(b)->Pixels_ie24RGB(x, 0);
            const int got[3] = {p.r, p.g, p.b};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[x][c] * 200 / 255.0, 1.0) << x << " " << c;
        }
}

// Merging is bounded by the pixels the file decodes: groups of two pixels at far corners of a
// large canvas are merged only while that allows, and the rest faded layer by layer with a note.
TEST(PictorIOPSDRead, SparseGroupsAreMergedOnlyWhileThePixelsDecodedAllow) {
    using L = TPsdLayerSpec;
    std::vector<L> layers;
    const int groups = 40;
    for (int i = 0; i < groups; ++i) {
        layers.push_back(L::GroupEnd());
        layers.push_back(L::Solid("a", 0, 0, 1, 1, 1, 1, 1));
        layers.push_back(L::Solid("b", 99, 99, 1, 1, 2, 2, 2));
        layers.push_back(L::Group("g" + std::to_string(i), 128, false));
    }
    const TPSDImage img = ReadPsd(iotest::MakePsd(100, 100, layers));
    int merged = 0, faded = 0;
    for (const auto& n : img.notes) {
        merged += n.find("merged into one layer") != std::string::npos;
        faded += n.find("opacity applied to each of its layers") != std::string::npos;
    }
    EXPECT_GT(merged, 0);
    EXPECT_GT(faded, 0);
    EXPECT_EQ(merged + faded, groups);
    EXPECT_EQ(img.layers.size(), static_cast<size_t>(merged + 2 * faded));
    int64_t mergedArea = 0;
    for (const auto& l : img.layers) {
        if (l->Width() == 100) mergedArea += 100 * 100;
        else EXPECT_DOUBLE_EQ(l->Opacity, 128 / 255.0); // a faded group's layer
    }
    EXPECT_LE(mergedArea, 8 * 100 * 100 + 2 * 2 * groups);
}

TEST(PictorIOPSDRead, AUserMaskMultipliesIntoTheAlpha) {
    const TPSDImage img = ReadPsd(iotest::PsdMasksFixture());
    ASSERT_EQ(img.layers.size(), 3u);
    // Canvas columns 1 and 4 lie outside the mask's rectangle: its default colour applies.
    const uint8_t white[2][4] = {{255, 0, 128, 255}, {255, 255, 64, 255}};
    // Alpha 200 times the mask, default 0: 200 x 128 / 255 = 100.4, 200 x 64 / 255 = 50.2.
    const uint8_t black[2][4] = {{0, 0, 100, 0}, {0, 200, 50, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(AlphaOf(*img.layers[0], x, y), white[y][x]);
            EXPECT_EQ(AlphaOf(*img.layers[1], x, y), black[y][x]);
        }
    EXPECT_EQ(img.layers[0]->Bitmap()->Pixels_ie24RGB(1, 0), CreateRGB(100, 110, 120));
    // A disabled mask changes nothing; the vector mask beside it is left out and noted.
    EXPECT_FALSE(img.layers[2]->Bitmap()->HasAlphaChannel());
    EXPECT_TRUE(HasNote(img.notes, "layer \"off\": vector mask ignored"));

    // A mask rectangle beyond what a canvas can be.
    TPsdLayerSpec huge = iotest::Masked("huge", -1, 0, 0);
    huge.maskRight = 40000;
    EXPECT_EQ(ReadError(iotest::MakePsd(5, 2, {huge})), "PSD layer mask too large (39998 x 2)");
}

TEST(PictorIOPSDRead, ClippedLayersShowOnlyWhereTheirBaseShows) {
    const TPSDImage img = ReadPsd(iotest::PsdClippingFixture());
    ASSERT_EQ(img.layers.size(), 4u);
    const TIELayer& c1 = *img.layers[1];
    const TIELayer& c2 = *img.layers[2];
    EXPECT_EQ(AlphaOf(c1, 0, 0), 128);
    EXPECT_EQ(AlphaOf(c1, 1, 0), 128);
    EXPECT_EQ(AlphaOf(c1, 2, 0), 0); // beyond the base
    EXPECT_EQ(AlphaOf(c2, 0, 0), 100); // its own 200 x the base's 128
    EXPECT_EQ(AlphaOf(c2, 1, 0), 0);
    EXPECT_FALSE(img.layers[3]->Bitmap()->HasAlphaChannel()); // not clipped
    EXPECT_TRUE(c1.Visible && c2.Visible);

    const TPSDImage hidden = ReadPsd(iotest::PsdClippingFixture(true));
    EXPECT_FALSE(hidden.layers[1]->Visible);
    EXPECT_FALSE(hidden.layers[2]->Visible);
    EXPECT_TRUE(hidden.layers[3]->Visible);

    // A clipped layer with nothing below it is drawn unclipped, and noted.
    TPsdLayerSpec alone = TPsdLayerSpec::Solid("alone", 0, 0, 2, 1, 1, 2, 3);
    alone.clipping = 1;
    const TPSDImage lone = ReadPsd(iotest::MakePsd(2, 1, {alone}));
    EXPECT_FALSE(lone.layers[0]->Bitmap()->HasAlphaChannel());
    EXPECT_TRUE(HasNote(lone.notes, "layer \"alone\": clipping base not found"));
}

TEST(PictorIOPSDRead, ASmallBottomLayerIsPaddedToTheCanvasInTheView) {
    testimg::TempDir dir;
    const std::string file = dir.file("small.psd");
    iotest::WriteBytes(file, iotest::PsdSmallBottomFixture());
    TPictorView view;
    view.IO().LoadFromFile(file);
    ASSERT_EQ(view.LayersCount(), 2);
    const TIELayer& bottom = *view.Layers(0);
    EXPECT_EQ(bottom.PosX, 0);
    EXPECT_EQ(bottom.PosY, 0);
    ASSERT_EQ(bottom.Width(), 6);
    ASSERT_EQ(bottom.Height(), 4);
    EXPECT_EQ(AlphaOf(bottom, 0, 0), 0);
    EXPECT_EQ(AlphaOf(bottom, 3, 3), 0);
    EXPECT_EQ(AlphaOf(bottom, 1, 1), 255);
    EXPECT_EQ(bottom.Bitmap()->Pixels_ie24RGB(2, 2), CreateRGB(1, 2, 3));
    // Saved, the document keeps its size.
    view.IO().SaveToFile(dir.file("again.psd"));
    const TPSDImage again = ReadPsd(iotest::ReadBytes(dir.file("again.psd")));
    EXPECT_EQ(again.width, 6);
    EXPECT_EQ(again.height, 4);
    // A bitmap gets the flattened canvas, as before.
    TIEBitmap target;
    TPictorIO(&target).LoadFromFile(file);
    EXPECT_EQ(target.Width(), 6);
    EXPECT_EQ(target.Height(), 4);
}

TEST(PictorIOPSDRead, AllEmptyLayerRecordsFallBackOnTheMergedImage) {
    const TPSDImage img = ReadPsd(iotest::PsdEmptyLayersFixture());
    EXPECT_TRUE(img.layers.empty());
    ASSERT_TRUE(img.merged);
    EXPECT_EQ(img.merged->Pixels_ie24RGB(0, 0), CreateRGB(1, 3, 5));
    EXPECT_EQ(img.merged->Pixels_ie24RGB(1, 0), CreateRGB(2, 4, 6));
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("e.psd"), iotest::PsdEmptyLayersFixture());
    TPictorView view;
    view.IO().LoadFromFile(dir.file("e.psd"));
    ASSERT_EQ(view.LayersCount(), 1);
    EXPECT_EQ(CompareBitmaps(*view.IEBitmap(), *img.merged), "");
}

TEST(PictorIOPSDRead, ZipChannelsWithAndWithoutPredictionReadAsRaw) {
    const TPSDImage raw = ReadPsd(iotest::PsdCompressedFixture(iotest::psdRaw));
    const TPSDImage rawMerged = ReadPsd(iotest::PsdCompressedFixture(iotest::psdRaw, false));
    ASSERT_EQ(raw.layers.size(), 1u);
    ASSERT_TRUE(raw.layers[0]->Bitmap()->HasAlphaChannel());
    for (unsigned comp : {unsigned(iotest::psdZip), unsigned(iotest::psdZipPredicted)}) {
        SCOPED_TRACE(comp);
        const TPSDImage z = ReadPsd(iotest::PsdCompressedFixture(comp));
        ASSERT_EQ(z.layers.size(), 1u);
        EXPECT_EQ(CompareBitmaps(*z.layers[0]->Bitmap(), *raw.layers[0]->Bitmap()), "");
        const TPSDImage zm = ReadPsd(iotest::PsdCompressedFixture(comp, false));
        ASSERT_TRUE(zm.merged);
        EXPECT_EQ(CompareBitmaps(*zm.merged, *rawMerged.merged), "");
    }
}

TEST(PictorIOPSDRead, DamagedZipDataIsRefused) {
    auto spec = [](size_t planeSize) {
        TPsdLayerSpec l = TPsdLayerSpec::Solid("z", 0, 0, 4, 2, 1, 2, 3);
        l.compression = iotest::psdZip;
        l.r.assign(planeSize, 7);
        return iotest::MakePsd(4, 2, {l});
    };
    EXPECT_EQ(ReadError(spec(8)), "no exception");
    EXPECT_EQ(ReadError(spec(7)), "PSD ZIP data shorter than the channel");
    EXPECT_EQ(ReadError(spec(9)), "PSD ZIP data longer than the channel");
    // A stream damaged inside.
    auto bytes = spec(8);
    const auto z = iotest::PsdChannel(std::vector<uint8_t>(8, 7), 4, iotest::psdZip);
    auto at = std::search(bytes.begin(), bytes.end(), z.begin(), z.end());
    ASSERT_NE(at, bytes.end());
    at[4] ^= 0xFF;
    EXPECT_NE(ReadError(bytes), "no exception");
}

TEST(PictorIOPSDRead, ALayerWithoutDataIsMadeEmptyAndAnOversizedOneRefused) {
    TPsdLayerSpec none;
    none.name = "ghost";
    none.width = 30000;
    none.height = 30000;
    none.colour = false;
    const TPSDImage img =
        ReadPsd(iotest::MakePsd(2, 1, {TPsdLayerSpec::Solid("bg", 0, 0, 2, 1, 1, 2, 3), none}));
    ASSERT_EQ(img.layers.size(), 2u);
    EXPECT_TRUE(img.layers[1]->Bitmap()->IsEmpty());
    EXPECT_TRUE(HasNote(img.notes, "layer \"ghost\": no pixel data, loaded empty"));
    none.width = 46000;
    none.height = 46000;
    EXPECT_EQ(ReadError(iotest::MakePsd(2, 1, {none})), "PSD layer too large (46000 x 46000)");
    // With colour channels that cannot hold the declared size.
    TPsdLayerSpec thin = TPsdLayerSpec::Solid("thin", 0, 0, 2, 1, 1, 2, 3);
    thin.width = 20000;
    thin.height = 20000;
    EXPECT_EQ(ReadError(iotest::MakePsd(2, 1, {thin})), "truncated PSD data");
}

TEST(PictorIOPSDWrite, BlendKeysGoOutAsFourBytes) {
    TPsdLayerSpec odd = TPsdLayerSpec::Solid("odd", 0, 0, 2, 1, 1, 2, 3);
    const char key[4] = {'a', 'b', '\0', 'd'};
    std::memcpy(odd.key, key, 4);
    const TPSDImage img = ReadPsd(iotest::MakePsd(2, 1, {odd}));
    ASSERT_EQ(img.layers.size(), 1u);
    EXPECT_EQ(img.layers[0]->BlendKey, std::string(key, 4));
    std::vector<const TIELayer*> layers = {img.layers[0].get()};
    const auto bytes = io::WritePSD(layers, 2, 1, *io::FlattenLayers(layers, 2, 1));
    EXPECT_TRUE(Contains(bytes, iotest::Bytes(std::string("8BIM") + std::string(key, 4))));
    const TPSDImage back = ReadPsd(bytes);
    ASSERT_EQ(back.layers.size(), 1u);
    EXPECT_EQ(back.layers[0]->BlendKey, std::string(key, 4));
}

TEST(PictorIOPSDWrite, TheMergedImageIsMattedAgainstWhite) {
    TIELayer glass(std::make_unique<TIEBitmap>(1, 1, ie24RGB));
    glass.Bitmap()->Pixels_ie24RGB(0, 0) = CreateRGB(0, 100, 200);
    glass.Bitmap()->AlphaChannel()->ScanLine(0)[0] = 128;
    std::vector<const TIELayer*> layers = {&glass};
    const auto bytes = io::WritePSD(layers, 1, 1, *io::FlattenLayers(layers, 1, 1));
    // The last rows: one literal byte per channel. c x 128 / 255 + 255 x 127 / 255, half to even.
    const std::vector<uint8_t> tail(bytes.end() - 8, bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0, 127, 0, 177, 0, 227, 0, 128}));
    // Reading a merged image with alpha takes the matte out again; fully transparent pixels keep
    // what was stored, opaque ones are untouched.
    const TPSDImage img = ReadPsd(iotest::MakePsd(3, 1, {}, {{127, 10, 20}, {177, 11, 21}, {227, 12, 22}, {128, 0, 255}}));
    ASSERT_TRUE(img.merged);
    EXPECT_EQ(img.merged->Pixels_ie24RGB(0, 0), CreateRGB(0, 100, 199));
    EXPECT_EQ(img.merged->Pixels_ie24RGB(1, 0), CreateRGB(10, 11, 12));
    EXPECT_EQ(img.merged->Pixels_ie24RGB(2, 0), CreateRGB(20, 21, 22));
}

namespace {

// Largest difference of colour and alpha between two flattened views.
int FlatDiff(const TIEBitmap& a, const TIEBitmap& b) {
    int m = iotest::MaxDiff24(a, b, 0, 0, a.Width(), a.Height());
    TIEBitmap* aa = const_cast<TIEBitmap&>(a).AlphaChannel();
    TIEBitmap* ba = const_cast<TIEBitmap&>(b).AlphaChannel();
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            m = std::max(m, std::abs(int(aa->ScanLine(y)[x]) - int(ba->ScanLine(y)[x])));
    return m;
}

// A smooth ramp (one level per pixel), so a stretched copy differs from the view's nearest
// sampling by at most one level.
std::unique_ptr<TIEBitmap> Ramp(int w, int h) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = CreateRGB(uint8_t(40 + x + y), uint8_t(90 + x), uint8_t(200 - y));
    return b;
}

} // namespace

TEST(PictorIOPSDWrite, TheFileShowsWhatTheViewShows) {
    testimg::TempDir dir;
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::Gradient(40, 30));
    auto faded = testimg::Noise(20, 12, ie24RGB, 3);
    testimg::AddRandomAlpha(*faded, 4);
    view.LayersAdd(std::move(faded));
    view.Layers(1)->PosX = 5;
    view.Layers(1)->PosY = 4;
    view.Layers(1)->Transparency = 128;
    view.LayersAdd(testimg::Gradient(16, 10, ie8g)); // masks layer 1
    view.Layers(2)->IsMask = true;
    view.Layers(2)->PosX = 8;
    view.Layers(2)->PosY = 2;
    view.LayersAdd(Ramp(12, 8)); // shown at twice its size
    view.Layers(3)->PosX = 14;
    view.Layers(3)->PosY = 12;
    view.Layers(3)->SetWidth(24);
    view.Layers(3)->SetHeight(16);
    view.Layers(3)->Opacity = 0.75;
    for (int i = 0; i < 2; ++i) {
        view.LayersAdd(testimg::Noise(6, 6, ie24RGB, 9 + i));
        view.Layers(4 + i)->Visible = false;
    }
    const auto before = view.Flatten(true);
    const std::string file = dir.file("view.psd");
    view.IO().SaveToFile(file);

    TPictorView back;
    back.IO().LoadFromFile(file);
    ASSERT_EQ(back.LayersCount(), 5); // the mask layer is folded into the layer below it
    EXPECT_EQ(back.Layers(2)->Width(), 24);
    EXPECT_EQ(back.Layers(2)->Bitmap()->Width(), 24);
    EXPECT_EQ(back.Layers(1)->Opacity, 128 / 255.0);
    EXPECT_FALSE(back.Layers(3)->Visible);
    EXPECT_FALSE(back.Layers(4)->Visible);
    const auto after = back.Flatten(true);
    ASSERT_EQ(after->Width(), before->Width());
    EXPECT_LE(FlatDiff(*before, *after), 1);
}

TEST(PictorIOPSDWrite, EveryFixtureReadsBackAfterASave) {
    testimg::TempDir dir;
    for (const auto& [name, bytes] : iotest::PsdFixtures()) {
        SCOPED_TRACE(name);
        const std::string file = dir.file("f.psd");
        iotest::WriteBytes(file, bytes);
        TPictorView view;
        view.IO().LoadFromFile(file);
        const auto before = view.Flatten(true);
        view.IO().SaveToFile(dir.file("saved.psd"));
        TPictorView back;
        back.IO().LoadFromFile(dir.file("saved.psd"));
        EXPECT_EQ(back.LayersCount(), view.LayersCount());
        const auto after = back.Flatten(true);
        ASSERT_EQ(after->Width(), before->Width());
        ASSERT_EQ(after->Height(), before->Height());
        EXPECT_LE(FlatDiff(*before, *after), 1);
    }
}

namespace {

// A layer whose every sample differs: r = 10 x + y, g = 100 + x, b = 200 + y, alpha 50 + x + y.
TPsdLayerSpec Numbered(const std::string& name, int left, int top, int w, int h) {
    TPsdLayerSpec l = TPsdLayerSpec::Solid(name, left, top, w, h, 0, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            l.r[i] = static_cast<uint8_t>(10 * x + y);
            l.g[i] = static_cast<uint8_t>(100 + x);
            l.b[i] = static_cast<uint8_t>(200 + y);
            l.a[i] = static_cast<uint8_t>(50 + x + y);
        }
    return l;
}

// Loads bytes into a bare bitmap in a child whose address space may grow by at most extraBytes:
// 0 when it loads, 3 when it runs out of memory, 4 for another failure.
int LoadWithinMemoryCap(const std::vector<uint8_t>& bytes, uint64_t extraBytes) {
    testimg::TempDir dir;
    const std::string file = dir.file("big.psd");
    iotest::WriteBytes(file, bytes);
    return testchild::RunWithMemoryCap(
        [&] {
            try {
                TIEBitmap target;
                TPictorIO(&target).LoadFromFile(file);
                return 0;
            } catch (const EIEException& e) {
                return e.Message().find("memory") == std::string::npos ? 4 : 3;
            }
        },
        extraBytes);
}

} // namespace

// A layer keeps its own rectangle as it is read, past the canvas included, in every compression,
// and the user mask is taken over all of it.
TEST(PictorIOPSDRead, LayersKeepTheirRectangleAsTheyAreRead) {
    for (unsigned comp : {unsigned(iotest::psdRaw), unsigned(iotest::psdZip), unsigned(iotest::psdZipPredicted)}) {
        SCOPED_TRACE(comp);
        // 7 x 4 at (-2, -1) over a 4 x 2 canvas.
        TPsdLayerSpec l = Numbered("n", -2, -1, 7, 4);
        l.compression = comp;
        l.mask = true; // canvas columns -3..1, rows 0..5: 0 .. 4 x 40 across; 255 outside
        l.maskLeft = -3;
        l.maskRight = 2;
        l.maskTop = 0;
        l.maskBottom = 6;
        l.maskDefault = 255;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 5; ++x) l.maskPlane.push_back(static_cast<uint8_t>(40 * x + y));
        const TPSDImage img = ReadPsd(iotest::MakePsd(4, 2, {l}));
        ASSERT_EQ(img.layers.size(), 1u);
        EXPECT_TRUE(img.notes.empty());
        const TIELayer& layer = *img.layers[0];
        EXPECT_EQ(layer.PosX, -2);
        EXPECT_EQ(layer.PosY, -1);
        ASSERT_EQ(layer.Width(), 7);
        ASSERT_EQ(layer.Height(), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 7; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                EXPECT_EQ(layer.Bitmap()->Pixels_ie24RGB(x, y),
                          CreateRGB(uint8_t(10 * x + y), uint8_t(100 + x), uint8_t(200 + y)));
                const int cx = x - 2, cy = y - 1;
                const int mask = cx >= -3 && cx < 2 && cy >= 0 && cy < 6 ? 40 * (cx + 3) + cy : 255;
                EXPECT_EQ(AlphaOf(layer, x, y), (50 + x + y) * mask / 255 + ((50 + x + y) * mask % 255 >= 128 ? 1 : 0));
            }
    }
    // A layer wholly beside the canvas keeps its pixels too.
    const TPSDImage beside = ReadPsd(iotest::MakePsd(4, 2, {Numbered("bg", 0, 0, 4, 2), Numbered("off", 5, 0, 3, 2)}));
    ASSERT_EQ(beside.layers.size(), 2u);
    const TIELayer& off = *beside.layers[1];
    EXPECT_EQ(off.PosX, 5);
    EXPECT_EQ(off.PosY, 0);
    ASSERT_EQ(off.Width(), 3);
    ASSERT_EQ(off.Height(), 2);
    EXPECT_EQ(off.Bitmap()->Pixels_ie24RGB(2, 1), CreateRGB(21, 102, 201));
}

// A huge layer (or user mask) over a tiny canvas costs what the canvas shows, not what the file
// declares: each would take over 100 MB decoded whole.
TEST(PictorIOPSDRead, HugeLayersAndMasksOnATinyCanvasLoadInLittleMemory) {
    if (testchild::SanitizerReservesAddressSpace())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"7000 x 7000 layer", iotest::PsdHugeLayerOnATinyCanvas(7000)},
        {"11000 x 11000 user mask", iotest::PsdHugeMaskOnATinyLayer(11000)},
    };
    for (const auto& [name, bytes] : cases) EXPECT_EQ(LoadWithinMemoryCap(bytes, uint64_t(96) << 20), 0) << name;
    // Read in the test's own process: the shown pixel.
    const TPSDImage mask = ReadPsd(iotest::PsdHugeMaskOnATinyLayer(3000));
    ASSERT_EQ(mask.layers.size(), 1u);
    EXPECT_EQ(mask.layers[0]->Bitmap()->Pixels_ie24RGB(0, 0), CreateRGB(7, 7, 7));
    EXPECT_EQ(AlphaOf(*mask.layers[0], 0, 0), 0);
}

// With layers to show, the merged image is not inflated: damage inside its stream does not stop
// the load (it is refused when the merged image is the picture, above).
TEST(PictorIOPSDRead, TheMergedImageIsNotInflatedWhenTheLayersAreShown) {
    auto bytes = iotest::PsdCompressedFixture(iotest::psdZip);
    bytes[bytes.size() - 8] ^= 0xFF;
    bytes[bytes.size() - 12] ^= 0xFF;
    const TPSDImage img = ReadPsd(bytes);
    ASSERT_EQ(img.layers.size(), 1u);
    EXPECT_EQ(CompareBitmaps(*img.layers[0]->Bitmap(), *ReadPsd(iotest::PsdCompressedFixture(iotest::psdZip)).layers[0]->Bitmap()), "");
}

// Fill opacity fades a layer's pixels as its opacity does; layer effects are named in a note.
TEST(PictorIOPSDRead, FillOpacityAppliesAndLayerEffectsAreNoted) {
    TPsdLayerSpec l = TPsdLayerSpec::Solid("fill", 0, 0, 2, 1, 1, 2, 3);
    l.opacity = 200;
    l.blocks.push_back({"iOpa", {102, 0, 0, 0}});
    TPsdLayerSpec plain = TPsdLayerSpec::Solid("plain", 0, 0, 2, 1, 1, 2, 3);
    // Effects as a descriptor names them (four-character keys after a zero length, longer ones
    // after their length), and in the older records.
    TPsdLayerSpec fx = plain;
    fx.name = "fx";
    std::vector<uint8_t> descriptor = {0, 0, 0, 0, 0, 0, 0, 16};
    for (const char* key : {"\0\0\0\0DrSh", "\0\0\0\x0BpatternFill", "\0\0\0\0FrFX", "\0\0\0\0enab"})
        descriptor.insert(descriptor.end(), key, key + 4 + std::strlen(key + 4));
    fx.blocks.push_back({"lfx2", descriptor});
    TPsdLayerSpec old = plain;
    old.name = "old";
    std::vector<uint8_t> records = {0, 0, 0, 2};
    for (const char* key : {"cmnS", "isdw"}) {
        records.insert(records.end(), {'8', 'B', 'I', 'M'});
        records.insert(records.end(), key, key + 4);
        records.insert(records.end(), {0, 0, 0, 2, 0, 0});
    }
    old.blocks.push_back({"lrFX", records});
    const TPSDImage img = ReadPsd(iotest::MakePsd(2, 1, {l, plain, fx, old}));
    ASSERT_EQ(img.layers.size(), 4u);
    EXPECT_DOUBLE_EQ(img.layers[0]->Opacity, 200 / 255.0 * (102 / 255.0));
    EXPECT_EQ(img.layers[1]->Opacity, 1.0);
    EXPECT_TRUE(HasNote(img.notes, "layer \"fx\": layer effects not applied (drop shadow, pattern overlay, stroke)"));
    EXPECT_TRUE(HasNote(img.notes, "layer \"old\": layer effects not applied (inner shadow)"));
    EXPECT_FALSE(HasNote(img.notes, "\"plain\""));
    EXPECT_FALSE(HasNote(img.notes, "\"fill\""));
}

// Flattening composites each layer over its own rectangle only: the same pixels as compositing
// every layer over the whole canvas (the plain form kept here), for layers inside, across and
// beside the canvas, with alpha, opacity, blends and a mask layer.
TEST(PictorIOPSD, FlatteningOverEachLayersRectangleIsTheWholeCanvasComposite) {
    std::vector<std::unique_ptr<TIELayer>> owned;
    auto add = [&](int w, int h, int x, int y, uint32_t seed) {
        auto bmp = testimg::Noise(w, h, ie24RGB, seed);
        testimg::AddRandomAlpha(*bmp, seed + 1);
        owned.push_back(std::make_unique<TIELayer>(std::move(bmp)));
        owned.back()->PosX = x;
        owned.back()->PosY = y;
        return owned.back().get();
    };
    add(150, 90, 0, 0, 1);
    add(40, 30, -10, -5, 2)->Opacity = 0.6;
    add(70, 100, 120, 20, 3)->Operation = ielMul;
    add(20, 20, 200, 5, 4); // beside the canvas
    add(300, 10, -50, 70, 5)->Operation = ielScreen;
    TIELayer* masked = add(60, 60, 30, 30, 6);
    masked->Transparency = 180;
    TIELayer* mask = add(50, 40, 35, 20, 7);
    mask->IsMask = true;
    add(1, 1, 149, 89, 8);
    std::vector<const TIELayer*> layers;
    for (auto& l : owned) layers.push_back(l.get());

    TIEBitmap plain(150, 90, ie24RGB);
    plain.AlphaChannel()->Fill(0);
    plain.AlphaChannel()->Full = false;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i]->Visible || layers[i]->IsMask) continue;
        const TIELayer* m = i + 1 < layers.size() && layers[i + 1]->IsMask ? layers[i + 1] : nullptr;
        IECompositeLayer(plain, 0, 0, 150, 90, *layers[i], m);
    }
    auto flat = io::FlattenLayers(layers, 150, 90);
    EXPECT_EQ(CompareBitmaps(*flat, plain), "");
}

// A document read into a bare bitmap is flattened and moved in, not copied: the canvas is held
// once (here 8000 x 6000, 192 MB with its alpha; twice would pass the cap).
TEST(PictorIOPSDRead, ABareBitmapHoldsTheFlattenedCanvasOnce) {
    if (testchild::SanitizerReservesAddressSpace())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
    const int w = 8000, h = 6000;
    auto bytes = iotest::MakePsd(1, 1, {TPsdLayerSpec::Solid("a", 10, 10, 4, 4, 1, 2, 3), TPsdLayerSpec::Solid("b", 7990, 5990, 10, 10, 4, 5, 6, 128)});
    // The canvas made large, with a deflated merged image of its size in place of the tiny one.
    for (int i = 0; i < 4; ++i) {
        bytes[14 + i] = static_cast<uint8_t>(uint32_t(h) >> (24 - 8 * i));
        bytes[18 + i] = static_cast<uint8_t>(uint32_t(w) >> (24 - 8 * i));
    }
    bytes.resize(bytes.size() - 2 - 3);
    const auto zeros = iotest::PsdZipZeros(size_t(w) * h * 3);
    bytes.insert(bytes.end(), zeros.begin(), zeros.end());
    EXPECT_EQ(LoadWithinMemoryCap(bytes, uint64_t(330) << 20), 0);
    TIEBitmap target;
    testimg::TempDir dir;
    iotest::WriteBytes(dir.file("c.psd"), bytes);
    TPictorIO(&target).LoadFromFile(dir.file("c.psd"));
    ASSERT_EQ(target.Width(), w);
    EXPECT_EQ(target.Pixels_ie24RGB(11, 11), CreateRGB(1, 2, 3));
    ASSERT_TRUE(target.HasAlphaChannel());
    EXPECT_EQ(target.AlphaChannel()->ScanLine(5995)[7995], 128);
    EXPECT_EQ(target.AlphaChannel()->ScanLine(0)[0], 0);
}

// A layer clipped to a group shows only where the group's layers together show, and not at all
// when the group is hidden.
TEST(PictorIOPSDRead, ALayerClippedToAGroupShowsWhereTheGroupShows) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        TPsdLayerSpec clipped = TPsdLayerSpec::Solid("clipped", 0, 0, 4, 1, 9, 9, 9);
        clipped.clipping = 1;
        const TPSDImage img = ReadPsd(iotest::MakePsd(
            4, 1,
            {TPsdLayerSpec::GroupEnd(), TPsdLayerSpec::Solid("left", 0, 0, 1, 1, 1, 1, 1),
             TPsdLayerSpec::Solid("half", 2, 0, 1, 1, 2, 2, 2, 128), TPsdLayerSpec::Group("g", 255, hidden), clipped}));
        ASSERT_EQ(img.layers.size(), 3u);
        const TIELayer& c = *img.layers[2];
        EXPECT_EQ(c.Visible, !hidden);
        if (hidden) continue;
        EXPECT_EQ(AlphaOf(c, 0, 0), 255);
        EXPECT_EQ(AlphaOf(c, 1, 0), 0);
        EXPECT_EQ(AlphaOf(c, 2, 0), 128);
        EXPECT_EQ(AlphaOf(c, 3, 0), 0);
        EXPECT_FALSE(HasNote(img.notes, "clipping base not found"));
    }
}

namespace {

// A document in any of the read forms: colour mode, 8 or 16 bits, PSD or PSB, w x h. Samples are
// given as values of the depth. With layer channels, one layer over the whole canvas holds them
// raw (a 16-bit document keeps it in an 'Lr16' block, as such documents do); the merged image is
// raw, or PackBits when rle (4-byte row counts in a PSB).
std::vector<uint8_t> FormDocument(unsigned mode, unsigned depth, bool big, int w, int h,
                                  const std::vector<std::pair<int, std::vector<unsigned>>>& layer,
                                  const std::vector<std::vector<unsigned>>& merged, bool rle = false) {
    TPsdBuilder b;
    b.Header(static_cast<unsigned>(merged.size()), static_cast<uint32_t>(h), static_cast<uint32_t>(w), depth, mode,
             big ? 2 : 1);
    auto length = [&](uint64_t v) {
        if (big) b.U32(static_cast<uint32_t>(v >> 32));
        b.U32(static_cast<uint32_t>(v));
    };
    auto samples = [&](const std::vector<unsigned>& plane) {
        std::vector<uint8_t> out;
        for (unsigned v : plane) {
            if (depth == 16) out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        }
        return out;
    };
    std::vector<uint8_t> info; // count, record, channel data
    if (!layer.empty()) {
        TPsdBuilder l;
        l.U16(1);
        l.U32(0);
        l.U32(0);
        l.U32(static_cast<uint32_t>(h));
        l.U32(static_cast<uint32_t>(w));
        l.U16(static_cast<unsigned>(layer.size()));
        for (const auto& [id, plane] : layer) {
            l.U16(static_cast<uint16_t>(id));
            if (big) l.U32(0);
            l.U32(static_cast<uint32_t>(2 + samples(plane).size()));
        }
        l.Text("8BIMnorm");
        l.U8(255);
        l.U8(0);
        l.U8(0);
        l.U8(0);
        l.U32(12);
        l.U32(0);
        l.U32(0);
        l.U8(3);
        l.Text("lay");
        for (const auto& [id, plane] : layer) {
            l.U16(0);
            l.Bytes(samples(plane));
        }
        info = l.d;
    }
    TPsdBuilder section;
    if (depth == 16 && !info.empty()) {
        section.U32(0); // layer info
        if (big) section.U32(0);
        section.U32(0); // global mask information
        section.Text("8BIMLr16");
        if (big) section.U32(0);
        section.U32(static_cast<uint32_t>(info.size()));
        section.Bytes(info);
    } else {
        if (big) section.U32(0);
        section.U32(static_cast<uint32_t>(info.size()));
        section.Bytes(info);
        section.U32(0);
    }
    length(section.d.size());
    b.Bytes(section.d);
    b.U16(rle ? 1 : 0);
    if (!rle) {
        for (const auto& plane : merged) b.Bytes(samples(plane));
    } else {
        std::vector<std::vector<uint8_t>> rows;
        for (const auto& plane : merged) {
            const auto bytes = samples(plane);
            const size_t rowBytes = bytes.size() / static_cast<size_t>(h);
            for (int y = 0; y < h; ++y) {
                std::vector<uint8_t> row = {static_cast<uint8_t>(rowBytes - 1)}; // one literal run
                row.insert(row.end(), bytes.begin() + static_cast<ptrdiff_t>(rowBytes * y),
                           bytes.begin() + static_cast<ptrdiff_t>(rowBytes * (y + 1)));
                rows.push_back(row);
            }
        }
        for (const auto& row : rows) {
            if (big) b.U32(static_cast<uint32_t>(row.size()));
            else b.U16(static_cast<unsigned>(row.size()));
        }
        for (const auto& row : rows) b.Bytes(row);
    }
    return b.d;
}

// The pack's own conversion of one complement-CMYK pixel.
TRGB PackCMYK(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
    TIEBitmap b(1, 1, ieCMYK);
    b.Pixels_ieCMYK(0, 0) = TCMYK{c, m, y, k};
    b.ConvertTo(ie24RGB);
    return b.Pixels_ie24RGB(0, 0);
}

} // namespace

// 16-bit, grey, CMYK and multichannel documents and PSB files are read, as layers and as a merged
// image, into 8-bit RGB (16 bits rounded, grey spread over r, g and b, inks through the pack's
// CMYK conversion), with a note of what was converted.
TEST(PictorIOPSDRead, SixteenBitGreyCmykMultichannelAndLargeDocuments) {
    struct TCase {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<TRGB> expected; // the 2 x 1 picture
        std::vector<std::string> notes;
    };
    const TRGB magenta = PackCMYK(255, 0, 255, 255), grey = PackCMYK(200, 200, 200, 100);
    const std::vector<unsigned> g8 = {10, 200}, g16 = {0x1234, 0xFFFF};
    const TCase cases[] = {
        {"grey merged", FormDocument(1, 8, false, 2, 1, {}, {g8}), {CreateRGB(10, 10, 10), CreateRGB(200, 200, 200)}, {"greyscale document converted to RGB"}},
        // 0x1234 x 255 / 65535 = 18.1
        {"grey 16-bit merged", FormDocument(1, 16, false, 2, 1, {}, {g16}), {CreateRGB(18, 18, 18), CreateRGB(255, 255, 255)},
         {"16-bit document converted to 8 bits", "greyscale"}},
        {"grey layer", FormDocument(1, 8, false, 2, 1, {{0, g8}, {-1, {255, 255}}}, {{0, 0}, {0, 0}}),
         {CreateRGB(10, 10, 10), CreateRGB(200, 200, 200)}, {"greyscale"}},
        {"RGB 16-bit layer", FormDocument(3, 16, false, 2, 1, {{0, {0x8000, 0}}, {1, {0x0101, 0x7F7F}}, {2, {0xFFFF, 0x0080}}}, {{0, 0}, {0, 0}, {0, 0}}),
         {CreateRGB(128, 1, 255), CreateRGB(0, 127, 0)}, {"16-bit"}},
        {"CMYK merged", FormDocument(4, 8, false, 2, 1, {}, {{255, 200}, {0, 200}, {255, 200}, {255, 100}}), {magenta, grey}, {"CMYK document converted to RGB"}},
        {"CMYK layer", FormDocument(4, 8, false, 2, 1, {{0, {255, 200}}, {1, {0, 200}}, {2, {255, 200}}, {3, {255, 100}}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}),
         {magenta, grey}, {"CMYK"}},
        {"multichannel of two inks", FormDocument(7, 8, false, 2, 1, {}, {{255, 200}, {0, 200}}),
         {PackCMYK(255, 0, 255, 255), PackCMYK(200, 200, 255, 255)}, {"multichannel"}},
        {"PSB merged in PackBits", FormDocument(3, 8, true, 2, 1, {}, {{1, 2}, {3, 4}, {5, 6}}, true), {CreateRGB(1, 3, 5), CreateRGB(2, 4, 6)}, {}},
        {"PSB layer", FormDocument(3, 8, true, 2, 1, {{0, {7, 8}}, {1, {9, 10}}, {2, {11, 12}}}, {{0, 0}, {0, 0}, {0, 0}}),
         {CreateRGB(7, 9, 11), CreateRGB(8, 10, 12)}, {}},
        {"PSB 16-bit layer", FormDocument(3, 16, true, 2, 1, {{0, {0xFFFF, 0}}, {1, {0, 0xFFFF}}, {2, {0x0080, 0x0081}}}, {{0, 0}, {0, 0}, {0, 0}}),
         {CreateRGB(255, 0, 0), CreateRGB(0, 255, 1)}, {"16-bit"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPSDImage img;
        try {
            img = ReadPsd(c.bytes);
        } catch (const EIEException& e) {
            ADD_FAILURE() << e.Message();
            continue;
        }
        const TIEBitmap* picture = img.layers.empty() ? img.merged.get() : img.layers[0]->Bitmap();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->PixelFormat(), ie24RGB);
        ASSERT_EQ(picture->Width(), 2);
        for (int x = 0; x < 2; ++x) EXPECT_EQ(const_cast<TIEBitmap*>(picture)->Pixels_ie24RGB(x, 0), c.expected[x]) << x;
        for (const std::string& note : c.notes) EXPECT_TRUE(HasNote(img.notes, note)) << note;
        if (c.notes.empty()) {
            EXPECT_TRUE(img.notes.empty());
        }
    }
}

// A PSB's layer and mask section too short for its 8-byte layer information length holds no
// layers: the length is not read from the bytes after the section (which once let the layer
// records be read past the end of the file).
TEST(PictorIOPSDRead, APsbLayerSectionShorterThanItsLengthFieldHoldsNoLayers) {
    TPsdBuilder ok;
    ok.Header(3, 1, 2, 8, 3, 2);
    ok.U32(0);
    ok.U32(4); // the section: four bytes
    ok.U32(0);
    ok.U16(0); // raw merged image
    for (uint8_t v : {1, 2, 3, 4, 5, 6}) ok.U8(v);
    const TPSDImage img = ReadPsd(ok.d);
    EXPECT_TRUE(img.layers.empty());
    ASSERT_NE(img.merged, nullptr);
    EXPECT_EQ(img.merged->Pixels_ie24RGB(0, 0), CreateRGB(1, 3, 5));
    EXPECT_EQ(img.merged->Pixels_ie24RGB(1, 0), CreateRGB(2, 4, 6));

    // The file the fuzzer found: a 4-byte section followed by a huge "length" and a cut record.
    const std::vector<uint8_t> found = {
        0x38, 0x42, 0x50, 0x53, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
        0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x57,
        0x57, 0x57, 0x57, 0x6d, 0x69, 0x78, 0x72, 0x57, 0x57, 0x57, 0x38, 0x42, 0x50, 0x57, 0x57, 0x53};
    EXPECT_EQ(ReadError(found), "truncated PSD data");
}

// A large document opens by its .psb name (not only by its content); the writer makes PSD
// documents only, so a .psb name is refused on save and the file already there is kept.
TEST(PictorIOPSD, PsbNamesOpenAndAreNotWrittenAsPsd) {
    testimg::TempDir dir;
    const std::string file = dir.file("doc.PSB");
    const std::vector<uint8_t> bytes =
        FormDocument(3, 8, true, 2, 1, {{0, {7, 8}}, {1, {9, 10}}, {2, {11, 12}}}, {{0, 0}, {0, 0}, {0, 0}});
    iotest::WriteBytes(file, bytes);
    TIEBitmap back;
    ASSERT_NO_THROW(TPictorIO(&back).LoadFromFile(file, false));
    ASSERT_EQ(back.Width(), 2);
    EXPECT_EQ(back.Pixels_ie24RGB(1, 0), CreateRGB(8, 10, 12));

    auto img = testimg::Gradient(3, 2);
    try {
        TPictorIO(img.get()).SaveToFile(file);
        ADD_FAILURE() << "saved as PSD under a .psb name";
    } catch (const EIEException& e) {
        EXPECT_NE(e.Message().find("PSB"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(testimg::ReadFileText(file), std::string(bytes.begin(), bytes.end()));
    // Asked for by kind, a PSD document is written whatever the name.
    EXPECT_NO_THROW(TPictorIO(img.get()).SaveToFilePSD(dir.file("kind.psb")));
}

// ---- layers that reach past the canvas ----

namespace {

using iotest::TPsdPastTheCanvas;

// A view layer holds the fixture's layer whole: its rectangle, position, colour and alpha.
void ExpectWholeLayer(const TIELayer& got, const TPsdLayerSpec& want) {
    SCOPED_TRACE("layer " + want.name);
    EXPECT_EQ(got.Name, want.name);
    EXPECT_EQ(got.PosX, want.left);
    EXPECT_EQ(got.PosY, want.top);
    ASSERT_EQ(got.Width(), want.width);
    ASSERT_EQ(got.Height(), want.height);
    ASSERT_NE(got.Bitmap(), nullptr);
    ASSERT_EQ(got.Bitmap()->Width(), want.width);
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const size_t i = static_cast<size_t>(y * want.width + x);
            const bool same = got.Bitmap()->Pixels_ie24RGB(x, y) == CreateRGB(want.r[i], want.g[i], want.b[i]) &&
                              AlphaOf(got, x, y) == (want.a.empty() ? 255 : want.a[i]);
            if (!same && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

// The view's layers hold the fixture: the background, or without it a clear sheet of the canvas's
// size below the bottom layer that reaches past the canvas; then "left" and "right" whole.
void ExpectPastTheCanvasLayers(const TPictorView& view, bool background) {
    ASSERT_EQ(view.LayersCount(), 3);
    if (background) {
        ExpectWholeLayer(*view.Layers(0), TPsdPastTheCanvas::Background());
    } else {
        const TIELayer& sheet = *view.Layers(0);
        EXPECT_EQ(sheet.PosX, 0);
        EXPECT_EQ(sheet.PosY, 0);
        EXPECT_EQ(sheet.Width(), TPsdPastTheCanvas::kWidth);
        EXPECT_EQ(sheet.Height(), TPsdPastTheCanvas::kHeight);
        EXPECT_EQ(AlphaOf(sheet, 0, 0), 0);
        EXPECT_EQ(AlphaOf(sheet, 59, 79), 0);
    }
    ExpectWholeLayer(*view.Layers(1), TPsdPastTheCanvas::Left());
    ExpectWholeLayer(*view.Layers(2), TPsdPastTheCanvas::Right());
}

// A composite of the canvas (alpha attached when it carries any) is what the fixture shows there,
// worked out pixel by pixel from the layers: the topmost layer's pixel, clear over none.
void ExpectCanvasComposite(TIEBitmap& flat, bool background) {
    ASSERT_EQ(flat.Width(), TPsdPastTheCanvas::kWidth);
    ASSERT_EQ(flat.Height(), TPsdPastTheCanvas::kHeight);
    int wrong = 0;
    for (int y = 0; y < flat.Height(); ++y)
        for (int x = 0; x < flat.Width(); ++x) {
            TRGB want{};
            const bool shown = TPsdPastTheCanvas::Shown(x, y, background, want);
            const int alpha = flat.HasAlphaChannel() ? flat.AlphaChannel()->ScanLine(y)[x] : 255;
            const bool same = shown ? alpha == 255 && flat.Pixels_ie24RGB(x, y) == want : alpha == 0;
            if (!same && wrong++ < 3) ADD_FAILURE() << "canvas pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace

// A layer reaching past the canvas keeps every pixel, its rectangle and its position through
// opening, saving and opening again; the composites show only the canvas.
TEST(PictorIOPSD, LayersPastTheCanvasSurviveOpenSaveAndReopen) {
    testimg::TempDir dir;
    for (bool background : {true, false})
        for (unsigned comp : {unsigned(iotest::psdRaw), unsigned(iotest::psdZip), unsigned(iotest::psdZipPredicted)}) {
            SCOPED_TRACE(std::string(background ? "with" : "without") + " background, compression " + std::to_string(comp));
            const std::string file = dir.file("past.psd");
            iotest::WriteBytes(file, TPsdPastTheCanvas::File(comp, background));
            TPictorView view;
            view.IO().LoadFromFile(file);
            ExpectPastTheCanvasLayers(view, background);
            EXPECT_EQ(view.IO().LoadNotes.size(), background ? 0u : 1u);
            if (!background) {
                EXPECT_TRUE(HasNote(view.IO().LoadNotes, "layer \"left\": reaches past the canvas, kept whole"));
            }
            ExpectCanvasComposite(*view.Flatten(true), background);
            TIEBitmap bare;
            TPictorIO(&bare).LoadFromFile(file);
            ExpectCanvasComposite(bare, background);

            const std::string saved = dir.file("saved.psd");
            view.IO().SaveToFile(saved);
            const TPSDImage written = ReadPsd(iotest::ReadBytes(saved));
            EXPECT_EQ(written.width, TPsdPastTheCanvas::kWidth);
            EXPECT_EQ(written.height, TPsdPastTheCanvas::kHeight);
            TPictorView back;
            back.IO().LoadFromFile(saved);
            EXPECT_TRUE(back.IO().LoadNotes.empty()); // the sheet now covers the canvas
            ExpectPastTheCanvasLayers(back, background);
            ExpectCanvasComposite(*back.Flatten(true), background);
            back.LayersMergeAll(true);
            ExpectCanvasComposite(*back.Layers(0)->Bitmap(), background);
        }
}

// What lies beyond the canvas is kept for all layers together up to eight canvases plus a pixel
// for every byte of layer data; a layer that would go past that is cut to the canvas as it is
// read, with a note naming it, and the layers after it still get what is left.
TEST(PictorIOPSDRead, LayersBeyondTheBudgetAreCutToTheCanvasAndNoted) {
    // A 10 x 10 canvas: 800 pixels beyond it are free. Deflated solid layers pay for little.
    auto solid = [](const std::string& name, int left, int top, int w, int h, unsigned comp = iotest::psdZip) {
        TPsdLayerSpec l = TPsdLayerSpec::Solid(name, left, top, w, h, 10, 20, 30);
        l.compression = comp;
        return l;
    };
    struct TCase {
        const char* name;
        std::vector<TPsdLayerSpec> layers;
        std::vector<bool> whole; // per layer: kept whole, or cut to the canvas
    };
    const TCase cases[] = {
        // 20 x 20 at (-5, -5): 175 beyond; 300 x 300: 89900 beyond.
        {"small then huge", {solid("small", -5, -5, 20, 20), solid("huge", 0, 0, 300, 300)}, {true, false}},
        // The cut layer spends nothing: the small one after it is kept whole.
        {"huge then small", {solid("huge", 0, 0, 300, 300), solid("small", -5, -5, 20, 20)}, {false, true}},
        // 200 and 200 beyond fit together.
        {"two that fit together", {solid("one", -20, 0, 30, 10), solid("two", 0, -20, 10, 30)}, {true, true}},
        // 800 beyond spends nearly all; 300 more cannot follow, a last 50 still can.
        {"the budget spent in order",
         {solid("one", -20, -10, 30, 30), solid("two", 0, -30, 10, 40), solid("three", -5, 0, 15, 10)},
         {true, false, true}},
        // Raw data pays for its own pixels: the huge layer is kept whole.
        {"huge raw", {solid("huge", -100, -100, 300, 300, iotest::psdRaw)}, {true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TPSDImage img = ReadPsd(iotest::MakePsd(10, 10, c.layers));
        ASSERT_EQ(img.layers.size(), c.layers.size());
        for (size_t i = 0; i < c.layers.size(); ++i) {
            const TPsdLayerSpec& spec = c.layers[i];
            SCOPED_TRACE(spec.name);
            const TIELayer& l = *img.layers[i];
            const bool noted = HasNote(img.notes, "layer \"" + spec.name + "\": cut to the canvas");
            if (c.whole[i]) {
                EXPECT_EQ((std::vector<int>{l.PosX, l.PosY, l.Width(), l.Height()}),
                          (std::vector<int>{spec.left, spec.top, spec.width, spec.height}));
                EXPECT_FALSE(noted);
            } else {
                const int x0 = std::max(spec.left, 0), y0 = std::max(spec.top, 0);
                EXPECT_EQ((std::vector<int>{l.PosX, l.PosY, l.Width(), l.Height()}),
                          (std::vector<int>{x0, y0, std::min(spec.left + spec.width, 10) - x0,
                                            std::min(spec.top + spec.height, 10) - y0}));
                EXPECT_TRUE(noted);
            }
            EXPECT_EQ(l.Bitmap()->Pixels_ie24RGB(l.Width() - 1, l.Height() - 1), CreateRGB(10, 20, 30));
        }
    }
    // Through the view the note is one of the load notes.
    testimg::TempDir dir;
    const std::string file = dir.file("huge.psd");
    iotest::WriteBytes(file, iotest::MakePsd(10, 10, {solid("bg", 0, 0, 10, 10), solid("huge", -50, 0, 300, 300)}));
    TPictorView view;
    view.IO().LoadFromFile(file);
    ASSERT_EQ(view.LayersCount(), 2);
    EXPECT_EQ(view.Layers(1)->PosX, 0);
    EXPECT_EQ(view.Layers(1)->Width(), 10);
    EXPECT_TRUE(HasNote(view.IO().LoadNotes, "layer \"huge\": cut to the canvas"));
}

// A group merged into one layer spans its layers' whole rectangles, and a layer clipped to a group
// is clipped over all of its own rectangle, past the canvas too.
TEST(PictorIOPSDRead, GroupsAndClippingKeepWhatLiesPastTheCanvas) {
    const TPsdLayerSpec left = TPsdPastTheCanvas::Left();
    const TPSDImage merged = ReadPsd(iotest::MakePsd(
        60, 80, {TPsdPastTheCanvas::Background(), TPsdLayerSpec::GroupEnd(), left, TPsdLayerSpec::Group("g", 128, false)}));
    ASSERT_EQ(merged.layers.size(), 2u);
    const TIELayer& g = *merged.layers[1];
    EXPECT_EQ(g.Opacity, 128 / 255.0);
    TPsdLayerSpec asMerged = left;
    asMerged.name = "g";
    asMerged.a.assign(asMerged.r.size(), 255); // composited over a clear sheet
    ExpectWholeLayer(g, asMerged);

    TPsdLayerSpec clipped = TPsdLayerSpec::Solid("clipped", -10, 50, 40, 40, 9, 9, 9);
    clipped.clipping = 1;
    const TPSDImage clip = ReadPsd(iotest::MakePsd(
        60, 80, {TPsdLayerSpec::GroupEnd(), left, TPsdLayerSpec::Group("pass", 255, false), clipped}));
    ASSERT_EQ(clip.layers.size(), 2u);
    const TIELayer& c = *clip.layers[1];
    EXPECT_EQ((std::vector<int>{c.PosX, c.PosY, c.Width(), c.Height()}), (std::vector<int>{-10, 50, 40, 40}));
    // Shown where "left" is (canvas columns -10..19, rows 60..89), clear elsewhere.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool over = x < 30 && y >= 10;
            if (AlphaOf(c, x, y) != (over ? 255 : 0)) {
                ADD_FAILURE() << "clipped alpha at " << x << "," << y;
                return;
            }
        }
}

// ---- runs of layers clipped to a group ----

// A run of clipped layers over a group whose layers cover only some of the canvas: each clipped
// layer shows where the group shows, whatever its rectangle, and a plain layer after the run is
// the base of the clipped layer above it.
TEST(PictorIOPSDRead, EveryLayerOfAClippedRunShowsWhereTheGroupShows) {
    // Group alpha over canvas columns -1..5 of a 6 x 1 canvas: "left" at 0, "half" (128) at 2..3.
    const auto groupAlpha = [](int cx) { return cx == 0 ? 255 : cx == 2 || cx == 3 ? 128 : 0; };
    const struct {
        int left, width, alpha; // alpha -1: no transparency channel
    } run[] = {{0, 6, -1}, {1, 3, 200}, {2, 1, -1}, {-1, 4, 100}, {3, 3, 255}};
    std::vector<TPsdLayerSpec> layers = {TPsdLayerSpec::GroupEnd(), TPsdLayerSpec::Solid("left", 0, 0, 1, 1, 1, 1, 1),
                                         TPsdLayerSpec::Solid("half", 2, 0, 2, 1, 2, 2, 2, 128),
                                         TPsdLayerSpec::Group("g", 255, false)};
    for (size_t i = 0; i < std::size(run); ++i) {
        TPsdLayerSpec l = TPsdLayerSpec::Solid("c" + std::to_string(i), run[i].left, 0, run[i].width, 1, 9, 9, 9, run[i].alpha);
        l.clipping = 1;
        layers.push_back(l);
    }
    layers.push_back(TPsdLayerSpec::Solid("plain", 1, 0, 3, 1, 5, 5, 5, 50));
    TPsdLayerSpec over = TPsdLayerSpec::Solid("over plain", 0, 0, 6, 1, 7, 7, 7);
    over.clipping = 1;
    layers.push_back(over);
    const TPSDImage img = ReadPsd(iotest::MakePsd(6, 1, layers));
    ASSERT_EQ(img.layers.size(), 2 + std::size(run) + 2);
    const auto rounded = [](int a, int b) { return (a * b + 127) / 255; };
    for (size_t i = 0; i < std::size(run); ++i) {
        const TIELayer& c = *img.layers[2 + i];
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(c.PosX, run[i].left);
        ASSERT_EQ(c.Width(), run[i].width);
        for (int x = 0; x < run[i].width; ++x)
            EXPECT_EQ(AlphaOf(c, x, 0), rounded(run[i].alpha < 0 ? 255 : run[i].alpha, groupAlpha(run[i].left + x))) << x;
        EXPECT_EQ(c.Bitmap()->Pixels_ie24RGB(0, 0), CreateRGB(9, 9, 9));
    }
    const TIELayer& o = *img.layers.back();
    for (int x = 0; x < 6; ++x) EXPECT_EQ(AlphaOf(o, x, 0), x >= 1 && x <= 3 ? 50 : 0) << x;
    EXPECT_TRUE(img.notes.empty());
}

namespace {

// A pass-through group over an 8 x 6 canvas of layers that differ in every sample (one reaching
// past the canvas, one multiplied and faded, one hidden, one beside the others), then a run of
// layers over it: clipped to the group or not, inside the group, past the canvas, beside it,
// hidden, faded, opaque and transparent in part; a plain layer ends the run.
std::vector<uint8_t> ClippedRunDocument(bool clipped) {
    TPsdLayerSpec m1 = Numbered("m1", 2, 1, 5, 5);
    std::memcpy(m1.key, "mul ", 4);
    m1.opacity = 180;
    TPsdLayerSpec m2 = Numbered("m2", 0, 0, 8, 6);
    m2.flags = 0x02;
    std::vector<TPsdLayerSpec> layers = {TPsdLayerSpec::Solid("bg", 0, 0, 8, 6, 1, 2, 3), TPsdLayerSpec::GroupEnd(),
                                         Numbered("m0", -2, -1, 5, 4), m1, m2,
                                         TPsdLayerSpec::Solid("m3", 5, 3, 4, 4, 30, 60, 90, 77),
                                         TPsdLayerSpec::Group("g", 255, false)};
    TPsdLayerSpec hidden = Numbered("c4", 1, 1, 4, 3);
    hidden.flags = 0x02;
    TPsdLayerSpec faded = Numbered("c5", 3, 0, 5, 6);
    faded.opacity = 100;
    TPsdLayerSpec run[] = {Numbered("c0", 0, 0, 8, 6), Numbered("c1", -3, -2, 6, 5),
                           TPsdLayerSpec::Solid("c2", 6, 4, 5, 4, 9, 9, 9), TPsdLayerSpec::Solid("c3", 20, 20, 2, 2, 8, 8, 8),
                           hidden, faded};
    for (TPsdLayerSpec& l : run) {
        l.clipping = clipped ? 1 : 0;
        layers.push_back(l);
    }
    layers.push_back(Numbered("after", 1, 1, 3, 3));
    return iotest::MakePsd(8, 6, layers);
}
constexpr size_t RunBegin = 5, RunLength = 6; // in the layers read: bg, m0..m3, then the run

// The least memory allowance under which the document is not refused for its memory.
int64_t LeastAllowance(const std::vector<uint8_t>& bytes) {
    int64_t fails = 0, passes = int64_t{1} << 30;
    while (passes - fails > 1) {
        const int64_t mid = fails + (passes - fails) / 2;
        try {
            io::ReadPSD(bytes.data(), bytes.size(), mid);
            passes = mid;
        } catch (const EIEException& e) {
            (e.Message().find("MB of memory") != std::string::npos ? fails : passes) = mid;
        }
    }
    return passes;
}

} // namespace

// Each layer of a run clipped to a group is what clipping it alone against the group's composite
// over its own rectangle gives, bit for bit (the plain transcription below composites the group
// again for each layer), whether the group is composited once for the whole run or, where that
// does not fit in memory, once for each layer.
TEST(PictorIOPSDRead, AClippedRunIsEachLayerClippedAgainstTheGroupAlone) {
    const std::vector<uint8_t> bytes = ClippedRunDocument(true);
    const TPSDImage plain = ReadPsd(ClippedRunDocument(false));
    ASSERT_EQ(plain.layers.size(), RunBegin + RunLength + 1);
    const std::vector<const TIELayer*> members = {plain.layers[1].get(), plain.layers[2].get(), plain.layers[3].get(),
                                                  plain.layers[4].get()};
    int64_t clippingPixels[2] = {};
    const int64_t allowances[2] = {IEPictureMemory(), LeastAllowance(bytes)};
    for (int route = 0; route < 2; ++route) {
        SCOPED_TRACE(route == 0 ? "one composite for the run" : "one composite for each layer");
        const TPSDImage img = io::ReadPSD(bytes.data(), bytes.size(), allowances[route]);
        ASSERT_EQ(img.layers.size(), plain.layers.size());
        EXPECT_TRUE(img.notes.empty());
        clippingPixels[route] = img.clippingPixels;
        for (size_t i = RunBegin; i < RunBegin + RunLength; ++i) {
            const TIELayer& got = *img.layers[i];
            const TIELayer& unclipped = *plain.layers[i];
            SCOPED_TRACE(got.Name);
            ASSERT_EQ((std::vector<int>{got.PosX, got.PosY, got.Width(), got.Height()}),
                      (std::vector<int>{unclipped.PosX, unclipped.PosY, unclipped.Width(), unclipped.Height()}));
            EXPECT_EQ(got.Visible, unclipped.Visible);
            EXPECT_EQ(got.Opacity, unclipped.Opacity);
            auto group = io::FlattenLayersOver(members, unclipped.PosX, unclipped.PosY, unclipped.Width(), unclipped.Height());
            int shown = 0;
            for (int y = 0; y < got.Height(); ++y)
                for (int x = 0; x < got.Width(); ++x) {
                    const int want = (AlphaOf(unclipped, x, y) * group->AlphaChannel()->ScanLine(y)[x] + 127) / 255;
                    ASSERT_EQ(AlphaOf(got, x, y), want) << x << "," << y;
                    ASSERT_EQ(got.Bitmap()->Pixels_ie24RGB(x, y), unclipped.Bitmap()->Pixels_ie24RGB(x, y)) << x << "," << y;
                    shown += want > 0;
                }
            if (got.Name != "c3") { // beside the group, c3 is clipped away
                EXPECT_GT(shown, 0);
            }
        }
        // The plain layer after the run and the members are read as they are.
        for (size_t i : {size_t(1), size_t(3), RunBegin + RunLength})
            EXPECT_EQ(CompareBitmaps(*img.layers[i]->Bitmap(), *plain.layers[i]->Bitmap()), "") << i;
    }
    EXPECT_NE(clippingPixels[0], clippingPixels[1]) << "both reads took the same route";
}

// Layers clipped to a group cost the group's members once for the whole run, whatever the
// run's length: the pixels composited for clipping a run of C full-canvas layers to M full-canvas
// members are (M + 1) canvases, not C x (M + 1). The composites a layer at a time, which a run
// takes where its one composite does not fit in memory, are counted against what the layers pay
// for: past that the document is refused at once.
TEST(PictorIOPSDRead, ClippingARunToAGroupCostsTheGroupOnce) {
    const int side = 16;
    const auto document = [&](int members, int clipped) {
        std::vector<TPsdLayerSpec> layers = {TPsdLayerSpec::GroupEnd()};
        for (int i = 0; i < members; ++i)
            layers.push_back(TPsdLayerSpec::Solid("m" + std::to_string(i), 0, 0, side, side, 1, 2, 3, 100 + i));
        layers.push_back(TPsdLayerSpec::Group("g", 255, false));
        for (int i = 0; i < clipped; ++i) {
            TPsdLayerSpec c = TPsdLayerSpec::Solid("c" + std::to_string(i), 0, 0, side, side, 4, 5, 6);
            c.clipping = 1;
            layers.push_back(c);
        }
        return iotest::MakePsd(side, side, layers);
    };
    const int64_t canvas = side * side;
    for (const auto& [members, clipped] : {std::pair{4, 4}, std::pair{4, 16}, std::pair{16, 4}, std::pair{16, 16}}) {
        SCOPED_TRACE(std::to_string(members) + " members, " + std::to_string(clipped) + " clipped");
        const std::vector<uint8_t> bytes = document(members, clipped);
        const TPSDImage img = ReadPsd(bytes);
        ASSERT_EQ(img.layers.size(), size_t(members + clipped));
        EXPECT_EQ(img.clippingPixels, (members + 1) * canvas);
        // A layer at a time: C x (M + 1) canvases, within 8 canvases and 4 for each layer's.
        const int64_t eachLayer = clipped * (members + 1) * canvas;
        const bool within = eachLayer <= 8 * canvas + 4 * (members + clipped) * canvas;
        try {
            const TPSDImage tight = io::ReadPSD(bytes.data(), bytes.size(), LeastAllowance(bytes));
            EXPECT_TRUE(within);
            EXPECT_EQ(tight.clippingPixels, eachLayer);
        } catch (const EIEException& e) {
            EXPECT_FALSE(within);
            EXPECT_EQ(e.Message(), "PSD layers clipped to groups need too much compositing");
        }
    }
}

// Nested pass-through groups, each with a layer clipped to it, composite their layers once a
// level: a few levels open, while a deep nest, whose compositing grows with the square of its
// depth, is refused before it has cost more than its layers pay for.
TEST(PictorIOPSDRead, NestedGroupsWithClippedLayersAreBoundedByTheirLayers) {
    const int side = 8;
    const auto nest = [&](int depth) {
        std::vector<TPsdLayerSpec> layers(static_cast<size_t>(depth), TPsdLayerSpec::GroupEnd());
        layers.push_back(TPsdLayerSpec::Solid("bottom", 0, 0, side, side, 1, 2, 3, 200));
        for (int i = 0; i < depth; ++i) {
            layers.push_back(TPsdLayerSpec::Group("g" + std::to_string(i), 255, false));
            TPsdLayerSpec c = TPsdLayerSpec::Solid("c" + std::to_string(i), 0, 0, side, side, 4, 5, 6);
            c.clipping = 1;
            layers.push_back(c);
        }
        return iotest::MakePsd(side, side, layers);
    };
    const TPSDImage shallow = ReadPsd(nest(6));
    ASSERT_EQ(shallow.layers.size(), 7u);
    // Level i composites the bottom layer and the i clipped layers below it, over one canvas.
    EXPECT_EQ(shallow.clippingPixels, (2 + 3 + 4 + 5 + 6 + 7) * side * side);
    EXPECT_EQ(ReadError(nest(12)), "PSD layers clipped to groups need too much compositing");
}

// A run of 8 clipped layers of 800 x 800 holds one composite of the group at a time beside the
// layers (one composite per layer, kept to the end, had doubled what the read held), at the same
// pixels. Measured
// against the same document with the layers not clipped, which holds the same layers.
TEST(PictorIOPSDRead, ARunOfClippedLayersHoldsOneCompositeAtATime) {
    if (rtl::AddressSanitizerOn || rtl::ThreadSanitizerOn)
        GTEST_SKIP() << "a sanitizer's shadow and the freed blocks it holds count in the peaks: they are not the reader's";
    const int side = 800, count = 8;
    // The group: one opaque layer over the left half.
    TPsdLayerSpec member = TPsdLayerSpec::Solid("member", 0, 0, side / 2, side, 40, 50, 60);
    member.compression = iotest::psdZip;
    // Transparent in part of its own, so that clipped or not each layer keeps an alpha.
    TPsdLayerSpec layer = TPsdLayerSpec::Solid("layer", 0, 0, side, side, 70, 80, 90, 200);
    layer.channelData = {{-1, iotest::PsdChannel(layer.a, side, iotest::psdZip)},
                         {0, iotest::PsdChannel(layer.r, side, iotest::psdZip)},
                         {1, iotest::PsdChannel(layer.g, side, iotest::psdZip)},
                         {2, iotest::PsdChannel(layer.b, side, iotest::psdZip)}};
    for (auto* plane : {&layer.r, &layer.g, &layer.b, &layer.a}) plane->clear(); // written from channelData
    const auto document = [&](bool clipped) {
        std::vector<TPsdLayerSpec> layers = {TPsdLayerSpec::GroupEnd(), member, TPsdLayerSpec::Group("g", 255, false)};
        layer.clipping = clipped ? 1 : 0;
        for (int i = 0; i < count; ++i) layers.push_back(layer);
        return iotest::MakePsd(side, side, layers);
    };
    // The peak of a read in a child, which also checks what each layer shows: 0 when all is as
    // expected, 2 for another count of layers, 3 for a pixel out of place.
    const auto peakOfRead = [](const std::vector<uint8_t>& bytes, bool clipped, long& peakKiB) {
        rtl::EmptyPixelBlockPool();
        return testchild::Run(
            [&] {
                const TPSDImage img = ReadPsd(bytes);
                if (img.layers.size() != size_t(count) + 1) return 2;
                for (size_t i = 1; i < img.layers.size(); ++i) {
                    const TIELayer& c = *img.layers[i];
                    if (AlphaOf(c, side / 2 - 1, side - 1) != 200 || AlphaOf(c, side / 2, 0) != (clipped ? 0 : 200) ||
                        c.Bitmap()->Pixels_ie24RGB(side - 1, side - 1) != CreateRGB(70, 80, 90))
                        return 3;
                }
                return 0;
            },
            [] {}, &peakKiB);
    };
    const long layerKiB = long(io::detail::BitmapBytes(side, side, ie24RGB) + io::detail::BitmapBytes(side, side, ie8g)) / 1024;
    long plainKiB = 0, clippedKiB = 0;
    ASSERT_EQ(peakOfRead(document(false), false, plainKiB), 0);
    ASSERT_EQ(peakOfRead(document(true), true, clippedKiB), 0);
    EXPECT_LT(clippedKiB - plainKiB, 4 * layerKiB) << "a layer " << layerKiB << " KiB, unclipped " << plainKiB << " KiB";
}

// ---- what layers' bytes pay for, and the flattened read ----

namespace {

// A pass-through group of `members` layers, then `clipped` layers clipped to it, all over the
// whole side x side grey canvas: each layer one channel of zeros, deflated by zlib (a 316 x 316
// one in 119 bytes), as the merged image. 300 and 300 at 316 x 316 make 104 KB; 2,900 and 2,900
// make 1 MB.
std::vector<uint8_t> FlatLayersClippedToAGroup(int members, int clipped, int side) {
    const std::vector<uint8_t> zeros(size_t(side) * size_t(side), 0);
    TPsdLayerSpec layer;
    layer.width = layer.height = side;
    layer.channelData = {{0, iotest::PsdChannel(zeros, side, iotest::psdZip)}};
    std::vector<TPsdLayerSpec> layers = {TPsdLayerSpec::GroupEnd()};
    layer.name = "member";
    layers.insert(layers.end(), size_t(members), layer);
    layers.push_back(TPsdLayerSpec::Group("g", 255, false));
    layer.name = "clipped";
    layer.clipping = 1;
    layers.insert(layers.end(), size_t(clipped), layer);
    std::vector<uint8_t> bytes = iotest::MakePsd(side, side, layers, {zeros}, iotest::psdZip);
    bytes[25] = 1; // the colour mode: grey, one channel
    return bytes;
}

double OwnCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

// Thousands of flat deflated layers on a small canvas, clipped to a pass-through group, hold
// hundreds of canvases of pixels in a few bytes a layer: the 104 KB document (600 layers of
// 316 x 316) had opened after 3.2-4.1 s and 192 MB, the 1 MB one (5,800) after 20-26 s and
// 1.7 GB. Both are refused before a layer is decoded, into a bare bitmap and into a view alike,
// within 2 s of CPU and 300 MB (a child with that much CPU and address space more).
TEST(PictorIOPSDRead, ThousandsOfFlatLayersOnASmallCanvasAreRefusedAtOnce) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"104 KB: 300 members, 300 clipped", FlatLayersClippedToAGroup(300, 300, 316)},
        {"1 MB: 2,900 members, 2,900 clipped", FlatLayersClippedToAGroup(2900, 2900, 316)},
    };
    const std::string refusal = "PSD layers hold more pixels than their data pays for";
    testimg::TempDir dir;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string file = dir.file("clipped.psd");
        iotest::WriteBytes(file, bytes);
        for (const bool view : {false, true}) {
            SCOPED_TRACE(view ? "into a view" : "into a bitmap");
            // 0: refused as expected within 2 s; 1: another refusal; 2: opened; 3: took longer.
            long growthKiB = -1;
            const int code = testchild::RunMeasuringGrowth(
                [&] {
                    const double start = OwnCpuSeconds();
                    std::string error;
                    try {
                        if (view) {
                            TPictorView v;
                            v.IO().LoadFromFile(file);
                        } else {
                            TIEBitmap target;
                            TPictorIO(&target).LoadFromFile(file);
                        }
                        return 2;
                    } catch (const EIEException& e) {
                        error = e.Message();
                    }
                    if (error.find(refusal) == std::string::npos) {
                        std::fprintf(stderr, "%s\n", error.c_str());
                        return 1;
                    }
                    return OwnCpuSeconds() - start < 2.0 ? 0 : 3;
                },
                [] {
                    const rlimit cpu{3, 4};
                    ::setrlimit(RLIMIT_CPU, &cpu);
                    if (!testchild::SanitizerReservesAddressSpace()) testchild::CapAddressSpaceGrowth(uint64_t(300) << 20);
                },
                &growthKiB);
            EXPECT_EQ(code, 0);
            EXPECT_LT(growthKiB, 300 * 1024);
        }
    }
}

// Layers are paid for by their channels' bytes, up to 64 pixels a byte, with eight canvases and
// 16 megapixels free. The same 240 flat layers of 316 x 316 (24 megapixels) open packed with
// PackBits, as our writer and other programs write 8-bit layers, and are refused deflated, a
// hundred bytes a channel; 150 of them deflated, within the free pixels, open.
TEST(PictorIOPSDRead, LayersArePaidForByTheirBytesBeyondAFreeAllowance) {
    // What is tested is the memory the layers' data pays for, not their time: the thread
    // sanitizer's runtime makes reading 240 layers slower than their CPU budget.
    const io::detail::TScopedBudgetScale slower(rtl::ThreadSanitizerOn ? 10 : 1);
    const int side = 316;
    const auto layersOf = [&](int count, bool packBits) {
        if (packBits) {
            std::vector<std::unique_ptr<TIELayer>> owned;
            std::vector<const TIELayer*> layers;
            for (int i = 0; i < count; ++i) {
                auto bmp = std::make_unique<TIEBitmap>(side, side, ie24RGB);
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) bmp->Pixels_ie24RGB(x, y) = CreateRGB(uint8_t(i), 2, 3);
                owned.push_back(std::make_unique<TIELayer>(std::move(bmp)));
                layers.push_back(owned.back().get());
            }
            TIEBitmap merged(side, side, ie24RGB);
            return io::WritePSD(layers, side, side, merged);
        }
        const std::vector<uint8_t> flat(size_t(side) * side, 7);
        TPsdLayerSpec l;
        l.name = "flat";
        l.width = l.height = side;
        const std::vector<uint8_t> channel = iotest::PsdChannel(flat, side, iotest::psdZip);
        l.channelData = {{0, channel}, {1, channel}, {2, channel}};
        return iotest::MakePsd(side, side, std::vector<TPsdLayerSpec>(size_t(count), l));
    };
    const std::vector<uint8_t> packed = layersOf(240, true);
    const TPSDImage img = ReadPsd(packed);
    ASSERT_EQ(img.layers.size(), 240u);
    EXPECT_EQ(img.layers[239]->Bitmap()->Pixels_ie24RGB(side - 1, side - 1), CreateRGB(239, 2, 3));
    EXPECT_EQ(ReadError(layersOf(240, false)), "PSD layers hold more pixels than their data pays for");
    const TPSDImage free = ReadPsd(layersOf(150, false));
    ASSERT_EQ(free.layers.size(), 150u);
    EXPECT_EQ(free.layers[149]->Bitmap()->Pixels_ie24RGB(0, 0), CreateRGB(7, 7, 7));
}

namespace {

// A document read flattened for a bare bitmap, beside the layered read flattened afterwards as
// it was: the same pixels and alpha, the same notes.
void ExpectFlattenedAsTheLayers(const std::vector<uint8_t>& bytes) {
    TPSDImage layered = ReadPsd(bytes);
    TPSDImage flat = io::ReadPSDFlattened(bytes.data(), bytes.size());
    EXPECT_EQ(flat.notes, layered.notes);
    if (layered.layers.size() <= 1 || layered.merged) {
        // One layer, or none: read as the layered read reads it.
        ASSERT_EQ(flat.layers.size(), layered.layers.size());
        ASSERT_EQ(bool(flat.merged), bool(layered.merged));
        if (flat.merged) {
            EXPECT_EQ(CompareBitmaps(*flat.merged, *layered.merged), "");
        }
        for (size_t i = 0; i < flat.layers.size(); ++i)
            EXPECT_EQ(CompareBitmaps(*flat.layers[i]->Bitmap(), *layered.layers[i]->Bitmap()), "");
        return;
    }
    std::vector<const TIELayer*> layers;
    for (const auto& l : layered.layers) layers.push_back(l.get());
    auto want = io::FlattenLayers(layers, layered.width, layered.height);
    io::detail::AttachAlphaIfTransparent(*want, want->DetachAlphaChannel());
    ASSERT_TRUE(flat.layers.empty());
    ASSERT_TRUE(flat.merged);
    EXPECT_EQ(CompareBitmaps(*flat.merged, *want), "");
    ASSERT_EQ(flat.merged->HasAlphaChannel(), want->HasAlphaChannel());
    if (want->HasAlphaChannel()) {
        EXPECT_EQ(CompareBitmaps(*flat.merged->AlphaChannel(), *want->AlphaChannel()), "");
    }
}

} // namespace

// Read for a bare bitmap, a document's layers are composited onto the canvas as they are read:
// the picture is the layered read's flattened, bit for bit, for every fixture (groups merged and
// hidden, masks, clipping to a layer and to a group, layers past the canvas), a run clipped to a
// group, layers after groups and runs at the top level, and a document that comes to one layer.
TEST(PictorIOPSDRead, AFlattenedReadIsTheLayersFlattened) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = iotest::PsdFixtures();
    cases.push_back({"a run clipped to a group", ClippedRunDocument(true)});
    TPsdLayerSpec clippedToPlain = Numbered("on the plain one", 1, 0, 5, 4);
    clippedToPlain.clipping = 1;
    cases.push_back({"runs, groups and plain layers at the top",
                     iotest::MakePsd(8, 6, {Numbered("a", 0, 0, 8, 6), Numbered("b", 2, 1, 3, 3), clippedToPlain,
                                            TPsdLayerSpec::GroupEnd(), Numbered("in", 1, 1, 6, 4),
                                            TPsdLayerSpec::Group("faded", 90, false), Numbered("c", -1, 2, 4, 4),
                                            TPsdLayerSpec::GroupEnd(), Numbered("pass", 3, 0, 4, 6),
                                            TPsdLayerSpec::Group("g", 255, false), clippedToPlain,
                                            Numbered("last", 0, 3, 8, 3)})});
    cases.push_back({"one layer, then an empty group",
                     iotest::MakePsd(4, 3, {TPsdLayerSpec::Solid("only", 0, 0, 4, 3, 1, 2, 3, 0),
                                            TPsdLayerSpec::GroupEnd(), TPsdLayerSpec::Group("empty", 255, false)})});
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ExpectFlattenedAsTheLayers(bytes);
    }
}

// Read flattened, sixteen layers of 1000 x 1000 with transparency hold the canvas and the layers in
// use, not every layer as the layered read does (the growth of two children, whose pixel blocks
// are fresh mappings).
TEST(PictorIOPSDRead, AFlattenedReadHoldsTheCanvasNotEveryLayer) {
    if (rtl::AddressSanitizerOn || rtl::ThreadSanitizerOn)
        GTEST_SKIP() << "a sanitizer's shadow and the freed blocks it holds count in the peaks: they are not the reader's";
    const int side = 1000, count = 16;
    TPsdLayerSpec layer = TPsdLayerSpec::Solid("layer", 0, 0, side, side, 70, 80, 90, 200);
    const std::vector<uint8_t> alpha = iotest::PsdChannel(layer.a, side, iotest::psdZip);
    const std::vector<uint8_t> colour = iotest::PsdChannel(layer.r, side, iotest::psdZip);
    layer.channelData = {{-1, alpha}, {0, colour}, {1, colour}, {2, colour}};
    const std::vector<uint8_t> bytes = iotest::MakePsd(side, side, std::vector<TPsdLayerSpec>(count, layer));
    const auto growthOf = [&](bool flattened) {
        rtl::EmptyPixelBlockPool();
        long growthKiB = -1;
        const int code = testchild::RunMeasuringGrowth(
            [&] {
                const TPSDImage img = flattened ? io::ReadPSDFlattened(bytes.data(), bytes.size()) : ReadPsd(bytes);
                return img.layers.size() == (flattened ? 0u : size_t(count)) ? 0 : 2;
            },
            [] {}, &growthKiB);
        EXPECT_EQ(code, 0);
        return growthKiB;
    };
    const long layerKiB = long(io::detail::BitmapBytes(side, side, ie24RGB) + io::detail::BitmapBytes(side, side, ie8g)) / 1024;
    const long layered = growthOf(false), flattened = growthOf(true);
    EXPECT_GT(layered, (count - 2) * layerKiB) << "the measure misses the layers";
    // The canvas, the two layers read before the first is composited, and the one being read.
    EXPECT_LT(flattened, 5 * layerKiB) << "a layer " << layerKiB << " KiB, layered " << layered << " KiB";
}

// ---- the work budget ----

// With no work budget a real document is refused as taking too long, however it is read (layers
// and groups merged, a run clipped to a group, the merged image alone), and what was loaded
// before stays as it was, in a bare bitmap and in a view.
TEST(PictorIOPSDRead, PastTheWorkBudgetALoadStopsAndKeepsNothing) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"groups", iotest::PsdGroupsFixture()},
        {"clipped to a group", iotest::PsdClippedToGroupFixture()},
        {"merged image only", MergedOnlyFile(true)},
    };
    testimg::TempDir dir;
    const std::string file = dir.file("doc.psd");
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        iotest::WriteBytes(file, bytes);
        const auto before = testimg::Noise(5, 4);
        TIEBitmap target;
        target.Assign(*before);
        TPictorView view;
        view.Layers(0)->SetBitmap(testimg::Noise(5, 4));
        view.LayersAdd(testimg::Noise(2, 2));
        {
            ASSERT_NO_THROW(TPictorIO(&target).LoadFromFile(file)); // it opens with a budget
            target.Assign(*before);
            io::detail::TScopedBudgetScale noTime(0);
            for (const auto& load : {std::function<void()>([&] { TPictorIO(&target).LoadFromFile(file); }),
                                     std::function<void()>([&] { view.IO().LoadFromFile(file); })}) {
                try {
                    load();
                    ADD_FAILURE() << "loaded without a budget";
                } catch (const EIEException& e) {
                    EXPECT_TRUE(e.Message().ends_with(": PSD: decoding this file takes too long")) << e.Message();
                }
            }
        }
        EXPECT_EQ(CompareBitmaps(target, *before), "");
        ASSERT_EQ(view.LayersCount(), 2);
        EXPECT_EQ(view.Layers(1)->Width(), 2);
        EXPECT_EQ(CompareBitmaps(*view.Layers(0)->Bitmap(), *before), "");
    }
}

// ---- what a document may take of the memory ----

namespace {

// A header and an empty layer section for the tests' large documents, then the merged image's
// channels as deflated zeros (compression word first).
std::vector<uint8_t> MergedOnlyZeros(int w, int h, unsigned channels, unsigned mode) {
    iotest::TPsdBuilder b;
    b.Header(channels, static_cast<uint32_t>(h), static_cast<uint32_t>(w), 8, mode);
    b.U32(0); // no layer and mask information
    b.Bytes(iotest::PsdZipZeros(size_t(w) * size_t(h) * channels));
    return b.d;
}

// One flat layer over the whole w x h canvas, its channels and the merged image deflated zeros,
// and the further layers given.
std::vector<uint8_t> FlatLayerDocument(int w, int h, const std::vector<TPsdLayerSpec>& above = {}) {
    TPsdLayerSpec l;
    l.name = "flat";
    l.width = w;
    l.height = h;
    const auto zeros = iotest::PsdZipZeros(size_t(w) * size_t(h));
    l.channelData = {{0, zeros}, {1, zeros}, {2, zeros}};
    std::vector<TPsdLayerSpec> layers = {l};
    layers.insert(layers.end(), above.begin(), above.end());
    auto bytes = iotest::MakePsd(1, 1, layers);
    for (int i = 0; i < 4; ++i) {
        bytes[14 + i] = static_cast<uint8_t>(uint32_t(h) >> (24 - 8 * i));
        bytes[18 + i] = static_cast<uint8_t>(uint32_t(w) >> (24 - 8 * i));
    }
    bytes.resize(bytes.size() - 2 - 3); // the 1 x 1 raw merged image, replaced by one of the canvas
    const auto merged = iotest::PsdZipZeros(size_t(w) * size_t(h) * 3);
    bytes.insert(bytes.end(), merged.begin(), merged.end());
    return bytes;
}

// Loads the file into a bare bitmap in a child whose address space is limited to 2 GB and whose
// CPU to cpuSeconds: the load's error ("" when it opened at expectWidth, "killed" when the child
// did not end by itself) and the child's peak above a child that loads nothing.
struct TCappedLoad {
    std::string error;
    long peakKiB = 0;
};
TCappedLoad LoadUnder2GB(const std::vector<uint8_t>& bytes, int expectWidth, rlim_t cpuSeconds) {
    testimg::TempDir dir;
    const std::string file = dir.file("big.psd");
    iotest::WriteBytes(file, bytes);
    const std::string report = dir.file("error.txt");
    const auto limits = [cpuSeconds] {
        const rlimit space{2000000000, 2000000000}, cpu{cpuSeconds, cpuSeconds + 1};
        ::setrlimit(RLIMIT_AS, &space);
        ::setrlimit(RLIMIT_CPU, &cpu);
    };
    rtl::EmptyPixelBlockPool();
    long idleKiB = 0;
    testchild::Run([] { return 0; }, limits, &idleKiB);
    TCappedLoad out;
    const int code = testchild::Run(
        [&] {
            std::string error;
            try {
                TIEBitmap target;
                TPictorIO(&target).LoadFromFile(file);
                if (target.Width() != expectWidth) error = "opened at the wrong size";
            } catch (const EIEException& e) {
                error = e.Message();
            }
            testimg::WriteFileText(report, error);
            return 0;
        },
        limits, &out.peakKiB);
    out.peakKiB -= idleKiB;
    out.error = code == 0 ? testimg::ReadFileText(report) : "killed";
    return out;
}

} // namespace

// A picture larger than the process may hold is refused before its pixels are allocated, naming
// the memory, quickly and in little memory: a grey merged image of 30000 x 30000 (900 MB as read
// and 2.7 GB more as RGB; it took 0.9 GB and a second and a half before failing for want of
// memory), and a layer of 14000 x 14000 under a small one (588 MB built and 784 MB more for the
// canvas they are flattened onto).
TEST(PictorIOPSDRead, APictureBeyondTheMemoryAllowanceIsRefusedBeforeItIsAllocated) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"grey merged image 30000 x 30000", MergedOnlyZeros(30000, 30000, 1, 1)},
        {"two layers over 14000 x 14000",
         FlatLayerDocument(14000, 14000, {TPsdLayerSpec::Solid("dot", 5, 5, 2, 2, 1, 2, 3)})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const TCappedLoad load = LoadUnder2GB(bytes, 0, 1);
        EXPECT_NE(load.error.find("needs"), std::string::npos) << load.error;
        EXPECT_NE(load.error.find("MB of memory"), std::string::npos) << load.error;
        EXPECT_LT(load.peakKiB, 300 * 1024);
    }
}

// Under the same limit a 24-megapixel document opens, of one layer or of several flattened as
// always.
TEST(PictorIOPSDRead, A24MegapixelDocumentOpensUnderA2GBLimit) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
    const int w = 6000, h = 4000;
    TPsdLayerSpec square = TPsdLayerSpec::Solid("square", 1000, 1000, 1000, 1000, 200, 100, 50);
    square.compression = iotest::psdZip;
    TPsdLayerSpec veil = TPsdLayerSpec::Solid("veil", 0, 0, w, 500, 0, 0, 255, 128);
    veil.compression = iotest::psdZip;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int width;
    } cases[] = {
        {"one layer of 6000 x 4000", FlatLayerDocument(w, h), w},
        {"three layers over 6000 x 4000", FlatLayerDocument(w, h, {square, veil}), w},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadUnder2GB(c.bytes, c.width, 60).error, "");
    }
}

// The memory the picture may have decides, before anything is decoded, whether the document is
// read at all (here 2000 x 2000: the background, two dots and the canvas they are flattened onto
// come to 31 MB), and while it is read whether a group fits merged into one layer (its span is
// the canvas, 16 MB more); past that the group is faded layer by layer, as past the pixel budget.
// A document of one plain layer is that layer, with no canvas made beside it: its 2000 x 2000
// layer needs 16 MB (its colour, and its alpha for a moment), not 32.
TEST(PictorIOPSDRead, TheMemoryAllowanceRefusesTheDocumentOrKeepsAGroupUnmerged) {
    const int side = 2000;
    const std::vector<uint8_t> bytes = FlatLayerDocument(
        side, side,
        {TPsdLayerSpec::GroupEnd(), TPsdLayerSpec::Solid("a", 0, 0, 10, 10, 1, 2, 3),
         TPsdLayerSpec::Solid("b", side - 10, side - 10, 10, 10, 4, 5, 6), TPsdLayerSpec::Group("g", 128, false)});
    constexpr int64_t MiB = int64_t{1} << 20;
    const auto read = [&](int64_t allowance) { return io::ReadPSD(bytes.data(), bytes.size(), allowance); };
    try {
        read(25 * MiB);
        ADD_FAILURE() << "read within 25 MB";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message(), "PSD: the picture (2000 x 2000) needs 31 MB of memory; this computer can give it 25 MB");
    }
    const TPSDImage faded = read(38 * MiB);
    ASSERT_EQ(faded.layers.size(), 3u);
    EXPECT_TRUE(HasNote(faded.notes, "group \"g\": too large to merge in the memory the picture may have"));
    EXPECT_EQ(faded.layers[1]->Opacity, 128 / 255.0);
    EXPECT_EQ(faded.layers[2]->Opacity, 128 / 255.0);
    const TPSDImage merged = read(64 * MiB);
    ASSERT_EQ(merged.layers.size(), 2u);
    EXPECT_TRUE(HasNote(merged.notes, "merged into one layer"));
    EXPECT_EQ(merged.layers[1]->Width(), side);

    const std::vector<uint8_t> plain = FlatLayerDocument(side, side);
    const TPSDImage one = io::ReadPSD(plain.data(), plain.size(), 20 * MiB);
    ASSERT_EQ(one.layers.size(), 1u);
    EXPECT_EQ(one.layers[0]->Width(), side);
    EXPECT_THROW(io::ReadPSD(plain.data(), plain.size(), 15 * MiB), EIEException);
}
