// The cut-out program's main path end to end, headless on the real paint engine: a photo over
// green handed in, the backdrop keyed out by a click, a dab erased and partly restored, saved
// as PSD and PNG and handed back; the files read back by the pack and, for the PSD's header and
// layer records, by a small parser of this test's own. Then the same run of work on the largest
// picture the window opens under a 2 GB address space.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorvComps/PaintEngine/StrokeHarness.h"
#include "SnipvexTestSupport.h"
#include "support/ChildProcess.h"
#include "support/ShownMessages.h"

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

// ---- At the edge of memory ----

// A photo row over green: the backdrop and a red disc of radius h / 3 in the middle, each with a
// camera's noise of up to 15 a channel, so that no undo step of it shrinks.
void NoisyGreenRow(int w, int h, int y, uint8_t* bgr) {
    for (int x = 0; x < w; ++x) {
        const int dx = x - w / 2, dy = y - h / 2;
        const bool in = int64_t(dx) * dx + int64_t(dy) * dy <= int64_t(h / 3) * (h / 3);
        const pictor::TRGB c = in ? Subject : Backdrop;
        uint32_t n = uint32_t(x) * 2654435761u + uint32_t(y) * 2246822519u;
        n ^= n >> 16;
        n *= 2246822519u;
        n ^= n >> 13;
        bgr[3 * x] = static_cast<uint8_t>(c.b + (n & 15));
        bgr[3 * x + 1] = static_cast<uint8_t>(c.g + ((n >> 4) & 15));
        bgr[3 * x + 2] = static_cast<uint8_t>(c.r + ((n >> 8) & 15));
    }
}

constexpr uint64_t kTwoGB = 2000000000;

struct EdgeOfMemory : EndToEnd {
    // What the child found wrong, for the parent to print.
    std::string Note() const { return ProgramFile("note.txt"); }
    int Fail(int code, const std::string& what) {
        testimg::WriteFileText(Note(), what + " (last message: \"" + LastMessage() + "\")");
        return code;
    }
    // The messages and errors shown so far (file dialogs are not counted).
    std::string Shown() const { return testdialogs::ShownMessagesText(); }
    // Bitmap (x, y) as a client point of the view.
    rtl::TPoint At(int x, int y) const { return rtl::Point(f->PictorView1->XBmp2Scr(x), f->PictorView1->YBmp2Scr(y)); }
};

// Under a 2 GB address space the window is handed the tallest 6000-pixel-wide picture its open
// check takes (a row more is refused), and the user's whole run of work on it goes through with no
// message: the key, three selections each deleted, an eraser and a restore stroke, two undos, a
// PSD and a PNG save and the hand-back. The three files hold the same cut-out.
TEST_F(EdgeOfMemory, TheLargestPictureTheOpenCheckTakesUnderTwoGigabytesTakesTheWholeRunOfWork) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves more than any cap";
    constexpr int w = 6000;
    int h = 0;
    const int code = testchild::Run(
        [&] {
            // The window is made in the child: its brush worker is a thread, which a fork leaves behind.
            Create();
            f->SetVisible(true);
            f->PictorView1->SetAlign(vcl::alNone);
            f->PictorView1->SetBounds(50, 0, 1000, 700);
            f->PictorView1->SetClientSize(1000, 700);
            const auto refused = [&](const std::string& path) {
                return !f->LoadImage(path, false) && LastMessage().find("MB of memory; this computer can give it") !=
                                                         std::string::npos;
            };
            h = testimg::TallestAdmitted(ProgramFile("try.png"), w, refused);
            if (h < 1000) return Fail(10, "only " + std::to_string(h) + " rows are admitted");
            testimg::WriteBMP(ProgramFile("photo.bmp"), w, h, [&](int y, uint8_t* row) { NoisyGreenRow(w, h, y, row); });
            testimg::WriteFileText(ProgramFile("height.txt"), std::to_string(h));
            vcl::DialogScript().Clear();
            const long before = testchild::StatusKiB("VmRSS:");
            vcl::DialogScript().File(vcl::TDialogKind::Open, ProgramFile("photo.bmp"));
            f->SpeedButton7->Click();
            if (f->PictorView1->IsEmpty() || Layer0().Height() != h) return Fail(11, "the picture did not open");
            f->PictorView1->Fit(true);
            // The key: a click on the backdrop in Auto Cutting Mode, applied after the pause.
            Mode(0);
            rtl::TPoint p = At(w / 20, h / 20);
            Click(p.X, p.Y);
            Tick();
            if (!Shown().empty()) return Fail(12, "the key: " + Shown());
            if (Layer0().AlphaChannel()->Pixels_ie8(w / 40, h / 2) != 0) return Fail(13, "the key left the backdrop");
            // Three selections, each deleted: a rectangle, the magic wand, a lasso.
            f->SpeedButton5->Click();
            f->PictorView1->SelectRect(w / 2 - w / 8, h / 2 - h / 8, w / 2 + w / 8, h / 2);
            f->CutSellection1->Click();
            // The wand on the backdrop, its settings' box unticked: the backdrop alone, not the subject it encloses.
            f->SpeedButton10->Click();
            f->PictorView1->MagicWandMode = pictor::iewExclusive;
            f->PictorView1->SelectMagicWand(w / 40, h / 40);
            f->CutSellection1->Click();
            f->SpeedButton8->Click();
            f->PictorView1->SelectPolygon({{w / 2 - h / 4, h / 2 + h / 16}, {w / 2 - h / 8, h / 2 + h / 16},
                                           {w / 2 - h / 8, h / 2 + h / 8}});
            f->CutSellection1->Click();
            if (!Shown().empty()) return Fail(14, "the deletes: " + Shown());
            // An eraser stroke and a restore stroke, each taken back again by Undo.
            f->TBPaintUndo->Click();
            f->tbRadius->SetPosition(40);
            p = At(w / 2 + w / 16, h / 2 + h / 16);
            Dab(p.X, p.Y);
            f->TBPaint->Click();
            p = At(w / 2, h / 2 - h / 16);
            Dab(p.X, p.Y);
            f->btnUndo->Click();
            f->btnUndo->Click();
            if (!Shown().empty()) return Fail(15, "the strokes and undos: " + Shown());
            // The saves and the hand-back.
            vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("cut"));
            f->SpeedButton1->Click();
            vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("cut.png"));
            f->SpeedButton1->Click();
            f->SpeedButton21->Click();
            if (!Shown().empty()) return Fail(16, "the saves: " + Shown());
            if (f->Visible()) return Fail(17, "the hand-back kept the window open");
            testimg::WriteFileText(ProgramFile("peak.txt"),
                                   std::to_string(testchild::StatusKiB("VmHWM:") - before) + " KiB over " +
                                       std::to_string(int64_t(w) * h) + " pixels");
            return 0;
        },
        [] {
            const rlimit cap{kTwoGB, kTwoGB};
            ::setrlimit(RLIMIT_AS, &cap);
        });
    std::ifstream note(Note());
    const std::string why((std::istreambuf_iterator<char>(note)), std::istreambuf_iterator<char>());
    ASSERT_EQ(code, 0) << why;
    std::ifstream heightFile(ProgramFile("height.txt"));
    heightFile >> h;
    std::ifstream peakFile(ProgramFile("peak.txt"));
    const std::string peak((std::istreambuf_iterator<char>(peakFile)), std::istreambuf_iterator<char>());
    RecordProperty("picture", std::to_string(w) + " x " + std::to_string(h));
    RecordProperty("growth", peak);
    std::cout << "6000 x " << h << ": resident growth " << peak << "\n";
    // The three files hold one cut-out: the deleted rectangle and the keyed backdrop clear, the
    // subject elsewhere opaque in its own colours.
    const auto png = ReadFile(ProgramFile("cut.png"));
    ASSERT_EQ(png->Width(), w);
    ASSERT_EQ(png->Height(), h);
    ASSERT_TRUE(png->HasAlphaChannel());
    EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("Temp.png")), *png), "");
    EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("cut.psd")), *png), "");
    pictor::TIEBitmap& alpha = *png->AlphaChannel();
    EXPECT_EQ(alpha.Pixels_ie8(w / 2, h / 2 - h / 16), 0);                  // the rectangle
    EXPECT_EQ(alpha.Pixels_ie8(w / 40, h / 2), 0);                            // the backdrop
    EXPECT_EQ(alpha.Pixels_ie8(w / 2 - h / 8 - h / 64, h / 2 + 9 * h / 128), 0); // the lasso
    EXPECT_EQ(alpha.Pixels_ie8(w / 2 + w / 16, h / 2 + h / 16), 255);        // the eraser, undone
    const int sx = w / 2 + h / 8, sy = h / 2 + h / 6;                          // the subject
    EXPECT_EQ(alpha.Pixels_ie8(sx, sy), 255);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    NoisyGreenRow(w, h, sy, row.data());
    const pictor::TRGB kept = png->Pixels_ie24RGB(sx, sy);
    const size_t x = static_cast<size_t>(sx) * 3;
    EXPECT_EQ(kept.b, row[x]);
    EXPECT_EQ(kept.g, row[x + 1]);
    EXPECT_EQ(kept.r, row[x + 2]);
}

} // namespace

