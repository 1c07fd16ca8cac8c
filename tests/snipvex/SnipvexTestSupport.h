// The cut-out window driven headless: a program folder of its own (with or without the hand-in
// file), the window created as the application's main form on a manual clock, a handler trace
// and the chroma-key calls recorded, and photos over a green backdrop written by the test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "snipvex/AutoCutting.h"
#include "support/TestImageFiles.h"
#include "support/TestImages.h"

namespace snipvextest {

constexpr pictor::TRGB Backdrop{60, 200, 40}; // b, g, r: studio green
constexpr pictor::TRGB Subject{50, 60, 200};  // a red subject

// A w x h photo: green backdrop, a red disc of radius h / 3 in the middle, with gentle shading.
inline std::unique_ptr<pictor::TIEBitmap> GreenPhoto(int w, int h) {
    auto b = std::make_unique<pictor::TIEBitmap>(w, h, pictor::ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 2, dy = y - h / 2;
            const bool in = dx * dx + dy * dy <= (h / 3) * (h / 3);
            pictor::TRGB c = in ? Subject : Backdrop;
            const int shade = (x + y) % 5;
            c.r = static_cast<uint8_t>(c.r + shade);
            c.g = static_cast<uint8_t>(c.g + shade);
            b->Pixels_ie24RGB(x, y) = c;
        }
    return b;
}

using testimg::WritePNG;
inline void WriteBytes(const std::string& path, const std::string& bytes) { testimg::WriteFileText(path, bytes); }
inline std::unique_ptr<pictor::TIEBitmap> ReadFile(const std::string& path) { return testimg::ReadImage(path); }

struct WindowTest : ::testing::Test {
    testimg::TempDir dir;
    snipvex::TfrmAutoCutting* f = nullptr;
    std::vector<std::string> trace;
    std::vector<snipvex::TChromaKeyCall> calls;

    void SetUp() override {
        vcl::DialogScript().Clear();
        vcl::Application->SetExeName(dir.path() + "/Snipvex_64");
        rtl::SetManualClock(100000);
    }
    void TearDown() override {
        snipvex::TfrmAutoCutting::OnTrace = nullptr;
        vcl::Application->OnIdle = nullptr;
        vcl::Application->DestroyComponents();
        vcl::DialogScript().Clear();
        rtl::ReleaseManualClock();
    }
    std::string ProgramFile(const std::string& name) const { return dir.path() + "/" + name; }
    void HandIn(const pictor::TIEBitmap& bmp) { WritePNG(ProgramFile("image.png"), bmp); }
    // Creates the window with the trace running from its first handler.
    void Create() {
        snipvex::TfrmAutoCutting::OnTrace = [this](const std::string& s) { trace.push_back(s); };
        vcl::Application->CreateForm(f);
        f->OnRemoveChromaKey = [this](const snipvex::TChromaKeyCall& c) { calls.push_back(c); };
    }
    // The view shows the image at 100 %, its pixel (x, y) at client (x, y).
    void OneToOne() {
        const pictor::TIEBitmap* b = f->PictorView1->Layers(0)->Bitmap();
        // Out of the form's layout: the view is exactly as large as the image.
        f->PictorView1->SetAlign(vcl::alNone);
        f->PictorView1->SetBounds(50, 0, b->Width(), b->Height());
        f->PictorView1->SetClientSize(b->Width(), b->Height());
        f->PictorView1->SetZoom(100);
        f->PictorView1->SetViewXY(0, 0);
        ASSERT_EQ(f->PictorView1->XScr2Bmp(3), 3);
        ASSERT_EQ(f->PictorView1->YScr2Bmp(5), 5);
    }
    // Lets the clock run ms and delivers what is due.
    void Tick(int ms = 10) {
        rtl::AdvanceManualClock(static_cast<uint64_t>(ms));
        vcl::Application->ProcessMessages();
    }
    void Mode(int item) { f->rgModes->SetItemIndex(item); }
    pictor::TIEBitmap& Layer0() { return *f->PictorView1->Layers(0)->Bitmap(); }
    int Undos() { return f->PictorView1->Proc().UndoCount(); }
    std::string LastMessage() const {
        const auto& log = vcl::DialogScript().Log();
        return log.empty() ? std::string() : log.back().Text;
    }
    void Drag(int x0, int y0, int x1, int y1) {
        pictor::TPictorView& v = *f->PictorView1;
        v.MouseDown(vcl::mbLeft, 0, x0, y0);
        v.MouseMove(vcl::ssLeft, (x0 + x1) / 2, (y0 + y1) / 2);
        v.MouseMove(vcl::ssLeft, x1, y1);
        v.MouseUp(vcl::mbLeft, 0, x1, y1);
    }
    void Click(int x, int y, vcl::TMouseButton b = vcl::mbLeft) {
        f->PictorView1->MouseDown(b, 0, x, y);
        f->PictorView1->MouseUp(b, 0, x, y);
    }
    // How often a handler ran since the trace was last cleared.
    int Count(const std::string& name) const {
        int n = 0;
        for (const std::string& s : trace) n += s == name;
        return n;
    }
};

} // namespace snipvextest
