// The effects window driven headless: a program folder of its own (with or without the hand-in
// file and a tiny effect library written by the test), the window created as the application's
// main form with its thumbnail loaders synchronous, and an outside editor that records what it
// is asked to run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "glintor/EffectLibrary.h"
#include "glintor/GlintorForm.h"
#include "platform/automation/Automation.h"
#include "platform/automation/EditorServer.h"
#include "platform/pictor/PictorIO.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/TestImageFiles.h"
#include "support/TestImages.h"

namespace glintortest {

using testimg::WriteJPEG;
using testimg::WritePNG;
inline void WriteBytes(const std::string& path, const std::string& bytes) { testimg::WriteFileText(path, bytes); }
inline std::unique_ptr<pictor::TIEBitmap> ReadJPEG(const std::string& path) {
    auto b = std::make_unique<pictor::TIEBitmap>();
    pictor::TPictorIO(b.get()).LoadFromFileJpeg(path);
    return b;
}
// A w x h bitmap of one colour (b, g, r).
inline std::unique_ptr<pictor::TIEBitmap> Uniform(int w, int h, pictor::TRGB c) {
    auto b = std::make_unique<pictor::TIEBitmap>(w, h, pictor::ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    return b;
}
// White on the left half, black on the right: a mask that lets the effect through on the left.
inline std::unique_ptr<pictor::TIEBitmap> HalfWhiteMask(int w, int h) {
    auto b = std::make_unique<pictor::TIEBitmap>(w, h, pictor::ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = x < w / 2 ? 255 : 0;
            b->Pixels_ie24RGB(x, y) = pictor::TRGB{v, v, v};
        }
    return b;
}

// A flattening written and read back: its pixels, and its alpha unless the file left out an alpha
// that was opaque everywhere.
inline void ExpectWrittenFlattening(const pictor::TIEBitmap& file, pictor::TIEBitmap& flat) {
    EXPECT_EQ(testimg::CompareBitmaps(file, flat, file.HasAlphaChannel()), "");
    if (file.HasAlphaChannel() || !flat.HasAlphaChannel()) return;
    pictor::TIEBitmap& alpha = *flat.AlphaChannel();
    for (int y = 0; y < alpha.Height(); ++y)
        for (int x = 0; x < alpha.Width(); ++x) ASSERT_EQ(alpha.Pixels_ie8(x, y), 255) << x << "," << y;
}

// What the recording editor was asked to run.
struct TEditorLog {
    std::vector<std::string> scripts;
    std::string refuseWith; // non-empty: every call raises this
};

class TRecordingEditor : public automation::TAutomationObject {
public:
    explicit TRecordingEditor(TEditorLog& log) : fLog(log) {}
    void DoJavaScript(const std::string& script) override {
        if (!fLog.refuseWith.empty()) throw automation::EOleError(fLog.refuseWith);
        fLog.scripts.push_back(script);
    }

private:
    TEditorLog& fLog;
};

struct WindowTest : ::testing::Test {
    testimg::TempDir dir;
    glintor::TfrmGlintor* f = nullptr;
    TEditorLog editor;

    void SetUp() override {
        vcl::DialogScript().Clear();
        vcl::Application->SetExeName(dir.path() + "/Glintor_64");
        automation::ClearServers();
    }
    void TearDown() override {
        vcl::Application->OnIdle = nullptr;
        vcl::Application->DestroyComponents();
        vcl::DialogScript().Clear();
        automation::ClearServers();
    }
    std::string ProgramFile(const std::string& name) const { return dir.path() + "/" + name; }
    std::string EffectFolder(int view) const { return glintor::EffectFolderPath(dir.path(), glintor::kEffectViews[view]); }
    // A thumbnail and its overlay in one category's folder (the thumbnail a small copy).
    void AddEffect(int view, const std::string& stem, const pictor::TIEBitmap& overlay) {
        std::filesystem::create_directories(EffectFolder(view));
        WriteJPEG(EffectFolder(view) + "/" + stem + ".jpg", overlay);
        WriteJPEG(EffectFolder(view) + "/" + stem + ".efc", overlay);
    }
    // An Effect Style thumbnail (it is the mask itself).
    void AddStyle(const std::string& stem, const pictor::TIEBitmap& mask) {
        const int view = glintor::kEffectViewCount - 1;
        std::filesystem::create_directories(EffectFolder(view));
        WriteJPEG(EffectFolder(view) + "/" + stem + ".jpg", mask);
    }
    void HandIn(const pictor::TIEBitmap& photo) { WritePNG(ProgramFile(glintor::kHandInFileName), photo); }
    void RegisterRecordingEditor() {
        automation::RegisterServer(automation::kEditorProgId,
                                   [this] { return std::make_unique<TRecordingEditor>(editor); });
    }
    void Create() {
        // Thumbnails decode on the test's thread; the views must not start loaders first.
        vcl::Application->CreateForm(f);
        for (int i = 0; i < glintor::kEffectViewCount; ++i) f->EffectView(i)->SetThreadCount(0);
    }
    pictor::TPictorView& View() { return *f->PictorView1; }
    int Layers() { return f->PictorView1->LayersCount(); }
    std::vector<std::string> ListLines() const {
        std::vector<std::string> out;
        for (int i = 0; i < f->ListBox1->Items.Count(); ++i) out.push_back(f->ListBox1->Items.Strings(i));
        return out;
    }
    std::string LastMessage() const {
        const auto& log = vcl::DialogScript().Log();
        return log.empty() ? std::string() : log.back().Text;
    }
    size_t Messages() const { return vcl::DialogScript().Log().size(); }
};

} // namespace glintortest
