// A text service for headless tests: widths and heights follow the font's pixel size by a fixed
// rule, and drawing only records the call, so that what measures and draws text can be checked
// without the toolkit.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Fonts.h"

namespace fakes {

// Each character 7 pixels wide per 11 pixels of character height, a line 5/4 of it high.
class TFakeTextService : public vcl::TTextService {
public:
    struct DrawCall {
        vcl::TTextTarget Target;
        vcl::TRect Clip;
        int X, Y;
        vcl::TFont Font;
        std::string Text;
    };
    int PixelsPerInch() const override { return 96; }
    vcl::TTextMetrics Measure(const vcl::TFont& font, const std::string& text) const override {
        const int em = vcl::ResolveFont(font, 96).PixelSize;
        return vcl::TTextMetrics{static_cast<int>(text.size()) * 7 * em / 11, em * 5 / 4, em};
    }
    void Draw(const vcl::TTextTarget& t, const vcl::TRect& clip, int x, int y, const vcl::TFont& font,
              const std::string& text) const override {
        Draws.push_back(DrawCall{t, clip, x, y, font, text});
    }
    mutable std::vector<DrawCall> Draws;
};

// Installs the fake for one test's life.
struct WithFakeTextService : ::testing::Test {
    TFakeTextService service;
    void SetUp() override { vcl::SetTextService(&service); }
    void TearDown() override { vcl::SetTextService(nullptr); }
};

} // namespace fakes
