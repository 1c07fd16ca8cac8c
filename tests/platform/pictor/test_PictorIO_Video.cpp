// Video files: two-frame clips made by FFmpeg's own encoders and muxers (MPEG-4 in AVI, MPEG-1
// in an MPEG program stream, WMV2 in ASF) open as their first frame, within a PSNR; damaged
// clips are refused.
#include <gtest/gtest.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/VideoFixtures.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using videofixture::EncodeClip;

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadVideoFrame(b.data(), b.size()); }

} // namespace

TEST(PictorIOVideo, ClipsOpenAsTheirFirstFrame) {
    testimg::TempDir dir;
    auto first = testimg::PhotoLike(96, 64, 3);
    auto second = testimg::Checkerboard(96, 64, 8);
    struct Case {
        const char* file;
        const char* muxer;
        AVCodecID codec;
        TIOFileType type;
    };
    const Case cases[] = {
        {"clip.avi", "avi", AV_CODEC_ID_MPEG4, ioAVI},
        {"clip.mpg", "mpeg", AV_CODEC_ID_MPEG1VIDEO, ioMPEG},
        {"clip.wmv", "asf", AV_CODEC_ID_WMV2, ioWMV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = EncodeClip(dir.file(c.file), c.muxer, c.codec, {first.get(), second.get()});
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(IEExtToFileFormat(c.file), c.type);
        auto b = Read(bytes);
        ASSERT_EQ(b->Width(), 96);
        ASSERT_EQ(b->Height(), 64);
        // Lossy (4:2:0 chroma, quantiser 2): close to the first frame, far from the second.
        EXPECT_GT(iotest::PSNR(*b, *first), 28.0);
        EXPECT_LT(iotest::PSNR(*b, *second), 15.0);
        TIEBitmap target;
        TPictorIO(&target).LoadFromFile(dir.file(c.file));
        EXPECT_EQ(testimg::CompareBitmaps(target, *b), "");
    }
}

TEST(PictorIOVideo, DamagedClipsAreRefused) {
    testimg::TempDir dir;
    auto frame = testimg::PhotoLike(64, 48, 5);
    const auto avi = EncodeClip(dir.file("a.avi"), "avi", AV_CODEC_ID_MPEG4, {frame.get()});
    ASSERT_NO_THROW(Read(avi));
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(avi.begin(), avi.begin() + 300),
        iotest::Bytes("RIFF\x10\0\0\0AVI LIST"),
        iotest::Bytes("just some text that is no video"),
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(Read(bad[i]), EIEException) << i;
}
