// The colour-correction window driven headless: a program folder of its own (with or without
// the hand-in file), the window created as the application's main form, its thumbnail loaders
// synchronous, and photo files written by the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/pictor/PictorIO.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/TestImageFiles.h"
#include "support/TestImages.h"
#include "tonvale/AllLiveAdjustments.h"

namespace tonvaletest {

using testimg::WriteJPEG;
using testimg::WritePNG;
inline std::unique_ptr<pictor::TIEBitmap> ReadFile(const std::string& path) { return testimg::ReadImage(path); }
inline void WriteBytes(const std::string& path, const std::string& bytes) { testimg::WriteFileText(path, bytes); }

// A 48 x 32 photo with an alpha channel of its own.
inline std::unique_ptr<pictor::TIEBitmap> AlphaPhoto() {
    auto b = testimg::PhotoLike(48, 32, 21);
    testimg::AddRandomAlpha(*b, 5);
    return b;
}

struct WindowTest : ::testing::Test {
    testimg::TempDir dir;
    tonvale::TPellumin* f = nullptr;

    void SetUp() override {
        vcl::DialogScript().Clear();
        vcl::Application->SetExeName(dir.path() + "/Tonvale_64");
    }
    void TearDown() override {
        vcl::Application->OnIdle = nullptr;
        vcl::Application->DestroyComponents();
        vcl::DialogScript().Clear();
    }
    std::string ProgramFile(const std::string& name) const { return dir.path() + "/" + name; }
    void Create() {
        vcl::Application->CreateForm(f);
        f->iemPhotos->SetThreadCount(0);
        f->iemLayers->SetThreadCount(0);
    }
    int Locks() const { return f->IEProcEX1->PreviewHandler()->LockCount(); }
    // Renders what is due (the preview passes run in the view's render).
    void Render() { f->PictorView1->OwnScheduler().runPending(); }
    // Opens a photo written into the program folder.
    void OpenPhoto(const pictor::TIEBitmap& bmp, const std::string& name = "photo.png") {
        WritePNG(ProgramFile(name), bmp);
        ASSERT_TRUE(f->OpenImageFile(ProgramFile(name)));
        Render();
    }
    // A thumbnail of the layer drawn afresh at the layer list's size (under the preview lock
    // when the caller wants the layer's own pixels).
    std::unique_ptr<pictor::TIEBitmap> FreshThumbnail(int layer) {
        pictor::TPictorMView fresh;
        fresh.SetThreadCount(0);
        fresh.SetThumbSize(180, 138);
        fresh.SetIEBitmap(fresh.AppendImage(), f->PictorView1->Layers(layer)->Bitmap());
        return fresh.Thumbnail(0) ? testimg::Clone(*fresh.Thumbnail(0)) : nullptr;
    }
    std::string LastMessage() const {
        const auto& log = vcl::DialogScript().Log();
        return log.empty() ? std::string() : log.back().Text;
    }
};

} // namespace tonvaletest
