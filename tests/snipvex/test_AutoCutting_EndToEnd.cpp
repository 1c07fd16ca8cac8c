// The cut-out program's main path end to end, headless on the real paint engine: a photo over
// green handed in, the backdrop keyed out by a click, a dab erased and partly restored, saved
// as PSD and PNG and handed back; the files read back by the pack and, for the PSD's header and
// layer records, by a small parser of this test's own.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorvComps/PaintEngine/StrokeHarness.h"
#include "SnipvexTestSupport.h"

using namespace snipvex;
using namespace snipvextest;
using pictor::TIEBitmap;

namespace {

// ---- A small reader of what a layered PSD must hold ----

struct PsdChannel {
    int id;
    std::vector<uint8_t> data; // rows of the layer's rectangle
};
struct PsdLayer {
    int top, left, bottom, right;
    std::string blendKey, name;
    int opacity;
    std::vector<PsdChannel> channels;
};
struct Psd {
    int channels, height, width, depth, mode;
    std::vector<PsdLayer> layers;
};

class Reader {
public:
    explicit Reader(std::vector<uint8_t> d) : fData(std::move(d)) {}
    uint32_t U(int bytes) {
        if (fPos + static_cast<size_t>(bytes) > fData.size()) throw std::runtime_error("PSD ends early");
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | fData[fPos++];
        return v;
    }
    int S16() { return static_cast<int16_t>(U(2)); }
    int S32() { return static_cast<int32_t>(U(4)); }
    std::string Text(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(U(1));
        return s;
    }
    void Skip(size_t n) {
        if (fPos + n > fData.size()) throw std::runtime_error("PSD ends early");
        fPos += n;
    }
    size_t Pos() const { return fPos; }
    void Seek(size_t p) { fPos = p; }
    std::vector<uint8_t> Bytes(size_t n) {
        Skip(n);
        return std::vector<uint8_t>(fData.begin() + static_cast<ptrdiff_t>(fPos - n), fData.begin() + static_cast<ptrdiff_t>(fPos));
    }

private:
    std::vector<uint8_t> fData;
    size_t fPos = 0;
};

std::vector<uint8_t> PackBitsRow(Reader& r, size_t packed, int width) {
    std::vector<uint8_t> row;
    const size_t end = r.Pos() + packed;
    while (r.Pos() < end) {
        const int n = static_cast<int8_t>(r.U(1));
        if (n >= 0) {
            for (int i = 0; i <= n; ++i) row.push_back(static_cast<uint8_t>(r.U(1)));
        } else if (n != -128) {
            const uint8_t v = static_cast<uint8_t>(r.U(1));
            for (int i = 0; i < 1 - n; ++i) row.push_back(v);
        }
    }
    if (static_cast<int>(row.size()) != width) throw std::runtime_error("PSD row of the wrong length");
    return row;
}

Psd ReadPsd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Reader r(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    Psd p;
    if (r.Text(4) != "8BPS" || r.U(2) != 1) throw std::runtime_error("not a PSD of version 1");
    r.Skip(6);
    p.channels = static_cast<int>(r.U(2));
    p.height = static_cast<int>(r.U(4));
    p.width = static_cast<int>(r.U(4));
    p.depth = static_cast<int>(r.U(2));
    p.mode = static_cast<int>(r.U(2));
    r.Skip(r.U(4)); // colour mode data
    r.Skip(r.U(4)); // image resources
    const uint32_t layerMaskLength = r.U(4);
    if (layerMaskLength == 0) return p;
    r.U(4); // layer info length
    const int count = std::abs(r.S16());
    std::vector<std::vector<std::pair<int, uint32_t>>> channelInfo;
    for (int i = 0; i < count; ++i) {
        PsdLayer l;
        l.top = r.S32();
        l.left = r.S32();
        l.bottom = r.S32();
        l.right = r.S32();
        const int nch = static_cast<int>(r.U(2));
        std::vector<std::pair<int, uint32_t>> info;
        for (int c = 0; c < nch; ++c) {
            const int id = r.S16();
            info.emplace_back(id, r.U(4));
        }
        if (r.Text(4) != "8BIM") throw std::runtime_error("bad blend signature");
        l.blendKey = r.Text(4);
        l.opacity = static_cast<int>(r.U(1));
        r.Skip(3); // clipping, flags, filler
        const uint32_t extra = r.U(4);
        const size_t extraEnd = r.Pos() + extra;
        r.Skip(r.U(4)); // mask data
        r.Skip(r.U(4)); // blending ranges
        const int nameLength = static_cast<int>(r.U(1));
        l.name = r.Text(nameLength);
        r.Seek(extraEnd);
        p.layers.push_back(l);
        channelInfo.push_back(info);
    }
    for (int i = 0; i < count; ++i) {
        PsdLayer& l = p.layers[static_cast<size_t>(i)];
        const int w = l.right - l.left, h = l.bottom - l.top;
        for (const auto& [id, length] : channelInfo[static_cast<size_t>(i)]) {
            const size_t start = r.Pos();
            PsdChannel ch{id, {}};
            const uint32_t compression = r.U(2);
            if (compression == 0) {
                ch.data = r.Bytes(static_cast<size_t>(w) * h);
            } else if (compression == 1) {
                std::vector<uint32_t> counts;
                for (int y = 0; y < h; ++y) counts.push_back(r.U(2));
                for (int y = 0; y < h; ++y) {
                    std::vector<uint8_t> row = PackBitsRow(r, counts[static_cast<size_t>(y)], w);
                    ch.data.insert(ch.data.end(), row.begin(), row.end());
                }
            } else {
                throw std::runtime_error("unknown channel compression");
            }
            if (r.Pos() - start != length) throw std::runtime_error("channel length differs from its record");
            l.channels.push_back(std::move(ch));
        }
    }
    return p;
}

// ---- The path ----

struct EndToEnd : WindowTest {
    void MoveTo(int x, int y) { vcl::Mouse->SetCursorPos(f->PictorView1->ClientToScreen(rtl::Point(x, y))); }
    void Dab(int x, int y) {
        MoveTo(x, y);
        f->PictorView1->MouseDown(vcl::mbLeft, 0, x, y);
        pehar::Pump([&] { return f->PEM1->IsRunning(); });
        pehar::HoldAt("ReadPointer");
        rtl::TThread::PumpOne();
        f->PictorView1->MouseUp(vcl::mbLeft, 0, x, y);
        pehar::Pump([&] { return !f->StrokeBusy(); });
    }
};

TEST_F(EndToEnd, KeyEraseRestoreSaveAndHandBack) {
    // 1. A photo-like JPEG of a subject over green, handed in under the name "image.png".
    auto photo = GreenPhoto(96, 64);
    {
        TIEBitmap copy;
        copy.Assign(*photo);
        pictor::TPictorIO io(&copy);
        io.JPEG_Quality = 95;
        io.SaveToFileJpeg(ProgramFile("image.png"));
    }
    WriteBytes(ProgramFile("Temp.png"), "an old hand-back");
    Create();
    OneToOne();
    f->SetVisible(true);
    ASSERT_FALSE(f->PictorView1->IsEmpty());
    // 2. Auto Cutting Mode, a click on the backdrop, the countdown.
    Mode(0);
    Click(3, 3);
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    auto alpha = [&](int x, int y) { return Layer0().AlphaChannel()->Pixels_ie8(x, y); };
    // The backdrop is gone, the subject away from its edge keeps its colours, opaque.
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{2, 2}, {93, 2}, {2, 61}, {93, 61}, {10, 32}})
        EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{48, 32}, {40, 28}, {56, 36}}) {
        EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
        EXPECT_EQ(Layer0().Pixels_ie24RGB(x, y).r, f->fForegroundSrc->Pixels_ie24RGB(x, y).r);
    }
    // An eraser dab on the subject, then the restore brush over part of it.
    f->TBPaintUndoClick(f);
    f->tbRadius->SetPosition(6);
    Dab(44, 32);
    EXPECT_EQ(alpha(44, 32), 0);
    EXPECT_LT(alpha(48, 32), 255);
    f->TBPaintClick(f);
    Dab(49, 32);
    EXPECT_EQ(alpha(49, 32), 255);
    EXPECT_EQ(alpha(43, 32), 0); // outside the restore dab's reach
    EXPECT_EQ(Layer0().Pixels_ie24RGB(49, 32).r, f->fForegroundSrc->Pixels_ie24RGB(49, 32).r);
    // Saves: PSD (the first filter) and PNG, then the hand-back over the old file.
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("cut"));
    f->SpeedButton1Click(f);
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("cut.png"));
    f->SpeedButton1Click(f);
    TIEBitmap layer;
    layer.Assign(Layer0());
    f->SpeedButton21Click(f);
    // 3. The files.
    EXPECT_FALSE(f->Visible());
    for (const char* name : {"cut.png", "Temp.png"}) {
        auto back = ReadFile(ProgramFile(name));
        ASSERT_TRUE(back->HasAlphaChannel()) << name;
        EXPECT_EQ(testimg::CompareBitmaps(*back, layer), "") << name;
    }
    const Psd psd = ReadPsd(ProgramFile("cut.psd"));
    EXPECT_EQ(psd.width, 96);
    EXPECT_EQ(psd.height, 64);
    EXPECT_EQ(psd.depth, 8);
    EXPECT_EQ(psd.mode, 3); // RGB
    ASSERT_EQ(psd.layers.size(), 1u);
    const PsdLayer& l = psd.layers[0];
    EXPECT_EQ(l.blendKey, "norm");
    EXPECT_EQ(l.opacity, 255);
    ASSERT_EQ(l.right - l.left, 96);
    ASSERT_EQ(l.bottom - l.top, 64);
    int seen = 0;
    for (const PsdChannel& ch : l.channels) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                const pictor::TRGB c = layer.Pixels_ie24RGB(x, y);
                const uint8_t want = ch.id == 0 ? c.r : ch.id == 1 ? c.g : ch.id == 2 ? c.b
                                                                      : layer.AlphaChannel()->Pixels_ie8(x, y);
                ASSERT_EQ(ch.data[static_cast<size_t>(y) * 96 + x], want) << "channel " << ch.id << " at " << x << "," << y;
            }
        ++seen;
    }
    EXPECT_EQ(seen, 4);
    // The pack reads it back as the same layer.
    auto psdBack = ReadFile(ProgramFile("cut.psd"));
    EXPECT_EQ(testimg::CompareBitmaps(*psdBack, layer), "");
}

TEST_F(EndToEnd, AFolderInTheWayOfTheHandBackKeepsTheWindowOpen) {
    HandIn(*GreenPhoto(40, 30));
    std::filesystem::create_directory(ProgramFile("Temp.png"));
    Create();
    f->SetVisible(true);
    f->SpeedButton21Click(f);
    EXPECT_EQ(LastMessage().rfind("Error while Saving Image.", 0), 0u) << LastMessage();
    EXPECT_TRUE(f->Visible());
    EXPECT_TRUE(std::filesystem::is_directory(ProgramFile("Temp.png")));
}

} // namespace
