// Video files: two-frame clips made by FFmpeg's own encoders and muxers (MPEG-4 and Motion JPEG in AVI, MPEG-1
// in an MPEG program stream, WMV2 in ASF) and x264 clips open as their first frame, within a PSNR;
// damaged clips are refused. Hostile files (many streams of huge declared pictures, pictures the
// process cannot hold, scripts and playlists that name other files, P-frames whose key frame was
// cut out) are refused in capped children.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/VideoFixtures.h"
#include "platform/rtl/Sanitizer.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using videofixture::EncodeClip;
using videofixture::FlatH264;
using videofixture::FlatH264Avi;
using videofixture::MuxPackets;
using videofixture::SkippedH264;
using videofixture::TStream;
using videofixture::WithoutTheKeyFrame;
using videofixture::X264Packets;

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
        {"mjpeg.avi", "avi", AV_CODEC_ID_MJPEG, ioAVI},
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

namespace {

// Runs body in a child that may grow its address space by 300 MB and use one second of CPU: 0 when
// body returned 0 within them.
int WithinHostileFileCosts(const std::function<int()>& body) {
    return testchild::RunWithMemoryCap(
        [&] {
            const rlimit cpu{1, 1};
            ::setrlimit(RLIMIT_CPU, &cpu);
            return body();
        },
        uint64_t(300) << 20);
}

// Runs body in a child whose whole address space is limited to 2 GB, as on a small machine.
int UnderTwoGigabytes(const std::function<int()>& body) {
    return testchild::Run(body, [] {
        const rlimit cap{2000000000, 2000000000};
        ::setrlimit(RLIMIT_AS, &cap);
    });
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// Streams declaring a huge picture with a few hundred bytes of data each are refused from their
// declared sizes and their own data before any of them decodes: each decoded stream had cost a
// 16000 x 16000 frame (8 streams: 4.9 GB and 20 s, then refused; 32: 7.4 GB and 35 s, then
// opened, since the whole file's bytes passed for the first stream's data).
TEST(PictorIOVideo, HugeDeclaredStreamsAreRefusedBeforeDecoding) {
    testimg::TempDir dir;
    for (const int streams : {8, 32}) {
        SCOPED_TRACE(streams);
        const auto bytes = FlatH264Avi(dir.file("streams.avi"), streams, 16000, 16000, 300);
        ASSERT_FALSE(bytes.empty());
        ASSERT_LT(bytes.size(), size_t(streams) * 5000); // a few hundred bytes a stream
        if (testchild::SanitizerReservesAddressSpace()) {
            EXPECT_PRED2(Contains, iotest::Failure(Read, bytes), "larger than its data can fill");
            continue;
        }
        EXPECT_EQ(WithinHostileFileCosts([&] {
                      return Contains(iotest::Failure(Read, bytes), "video frame size (16000 x 16000) larger than its data can fill") ? 0 : 1;
                  }),
                  0);
    }
}

// Only the first video stream is read: a small picture followed by 15 streams of 4000 x 4000
// (a few hundred bytes each, the decoder conceals the rest) opens as the small one, without the
// others decoded (some 40 MB each).
TEST(PictorIOVideo, OnlyTheFirstVideoStreamIsDecoded) {
    testimg::TempDir dir;
    std::vector<TStream> streams(16, TStream{AV_CODEC_ID_H264, 4000, 4000, {FlatH264(4000, 4000, 300)}});
    streams[0] = TStream{AV_CODEC_ID_H264, 64, 48, {FlatH264(64, 48)}};
    const auto bytes = MuxPackets(dir.file("many.avi"), "avi", streams);
    ASSERT_FALSE(bytes.empty());
    auto check = [&] {
        auto b = Read(bytes);
        return b->Width() == 64 && b->Height() == 48 && iotest::Argb(*b, 10, 10) == 0xFF828282u ? 0 : 1;
    };
    if (testchild::SanitizerReservesAddressSpace()) EXPECT_EQ(check(), 0);
    else EXPECT_EQ(WithinHostileFileCosts(check), 0);
}

// A video file opens through the demuxers of the containers the Open dialog names alone, and
// FFmpeg may open no other file: a concat script or an HLS playlist under a video name is refused
// though the file it names exists (in the working directory, where a script's relative names
// lead) and opens by itself; another container FFmpeg knows is refused too.
TEST(PictorIOVideo, ScriptsAndPlaylistsOpenNoOtherFile) {
    testimg::TempDir dir;
    auto frame = testimg::PhotoLike(64, 48, 7);
    ASSERT_FALSE(EncodeClip(dir.file("other.mpg"), "mpeg", AV_CODEC_ID_MPEG1VIDEO, {frame.get()}).empty());
    ASSERT_FALSE(EncodeClip(dir.file("segment.mpg"), "mpegts", AV_CODEC_ID_MPEG2VIDEO, {frame.get()}).empty());
    ASSERT_FALSE(EncodeClip(dir.file("clip.mp4"), "mp4", AV_CODEC_ID_MPEG4, {frame.get()}).empty());
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment.mpg\n#EXT-X-ENDLIST\n";
    const std::pair<const char*, std::string> files[] = {
        {"script.avi", "ffconcat version 1.0\nfile other.mpg\n"},
        {"script.mpg", "ffconcat version 1.0\nfile other.mpg\n"},
        {"playlist.avi", playlist},
        {"playlist.mpg", playlist},
    };
    for (const auto& [name, text] : files) testimg::WriteFileText(dir.file(name), text);
    std::filesystem::copy_file(dir.file("clip.mp4"), dir.file("clip.avi"));
    const int code = testchild::Run(
        [&] {
            if (::chdir(dir.path().c_str()) != 0) return 100;
            int failures = 0;
            for (const char* other : {"other.mpg", "segment.mpg"}) { // the named files open
                TIEBitmap target;
                try {
                    TPictorIO(&target).LoadFromFile(other);
                } catch (const EIEException&) {
                }
                if (target.Width() != 64) failures |= 1;
            }
            for (const auto& [name, text] : files)
                if (!Contains(iotest::LoadRefusal(name), "not a video file")) failures |= 2;
            if (!Contains(iotest::LoadRefusal("clip.avi"), "not a video file")) failures |= 4;
            return failures;
        },
        [] {});
    EXPECT_EQ(code, 0) << "1: a named file does not open, 2: a script or playlist was followed, 4: an MP4 opened";
}

// A picture the process cannot hold is refused before it is allocated, naming the memory: an AVI
// of 16 flat H.264 streams of 16000 x 16000 (about 1.4 GB for the first alone) under a 2 GB
// address space, also when the container declares a small picture and the stream's own header
// the huge one; a flat 24-megapixel frame opens under the same limit.
TEST(PictorIOVideo, PicturesBeyondTheProcessMemoryAreRefusedWithTheMemoryMessage) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the limit";
    testimg::TempDir dir;
    const auto flat = FlatH264(16000, 16000);
    const std::vector<uint8_t> huge[] = {
        FlatH264Avi(dir.file("flat16.avi"), 16, 16000, 16000),
        MuxPackets(dir.file("understated.avi"), "avi", {TStream{AV_CODEC_ID_H264, 64, 48, {flat}}}),
    };
    for (const auto& bytes : huge) {
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(UnderTwoGigabytes([&] {
                      const rlimit cpu{1, 1};
                      ::setrlimit(RLIMIT_CPU, &cpu);
                      const std::string reason = iotest::Failure(Read, bytes);
                      return Contains(reason, "the picture (16000 x 16000) needs") && Contains(reason, "MB of memory") ? 0 : 1;
                  }),
                  0);
    }
    const auto photo = FlatH264Avi(dir.file("photo.avi"), 1, 6000, 4000);
    ASSERT_FALSE(photo.empty());
    EXPECT_EQ(UnderTwoGigabytes([&] {
                  auto b = Read(photo);
                  return b->Width() == 6000 && b->Height() == 4000 && iotest::Argb(*b, 5999, 3999) == 0xFF828282u ? 0 : 1;
              }),
              0);
}

// A picture its container understates and whose codec's headers are not read before decoding
// (Motion JPEG: the AVI says 64 x 48, the JPEG frame 16000 x 16000) is refused with the memory
// message when the decoder asks for the frame, before the frame (256 MB of grey) is allocated.
TEST(PictorIOVideo, AFrameBeyondTheProcessMemoryIsRefusedBeforeTheDecoderAllocatesIt) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the limit";
    testimg::TempDir dir;
    iotest::TFlatGreyJpeg spec;
    spec.width = spec.height = 16000;
    spec.progressive = false;
    const auto bytes = MuxPackets(dir.file("mjpeg.avi"), "avi", {TStream{AV_CODEC_ID_MJPEG, 64, 48, {iotest::FlatGreyJpeg(spec)}}});
    ASSERT_FALSE(bytes.empty());
    long idleKiB = 0, readKiB = 0;
    ASSERT_EQ(testchild::Run([] { return 0; }, [] {}, &idleKiB), 0);
    const int code = testchild::Run(
        [&] {
            const std::string reason = iotest::Failure(Read, bytes);
            return Contains(reason, "the picture (16000 x 16000) needs") && Contains(reason, "MB of memory") ? 0 : 1;
        },
        [] {
            const rlimit cap{2000000000, 2000000000};
            ::setrlimit(RLIMIT_AS, &cap);
        },
        &readKiB);
    EXPECT_EQ(code, 0);
    EXPECT_LT(readKiB - idleKiB, 100 * 1024);
}

namespace {

// The reader's bounds on the pictures decoded before a frame comes out: their pixels a byte of the
// packets sent, and their number.
constexpr uint64_t WorkPixelsPerByte = 32768;
constexpr uint64_t PicturesWithoutFrame = 300;

// An AVI of one H.264 stream of the packets, declared at width x height.
std::vector<uint8_t> H264Avi(const testimg::TempDir& dir, int width, int height, std::vector<std::vector<uint8_t>> packets) {
    return MuxPackets(dir.file("h264.avi"), "avi", {TStream{AV_CODEC_ID_H264, width, height, std::move(packets)}});
}

// The refusal of bytes and the decoder's work until then.
std::string FailureAndWork(const std::vector<uint8_t>& bytes, io::detail::TVideoWork& work) {
    try {
        io::detail::ReadVideoFrame(bytes.data(), bytes.size(), work);
    } catch (const EIEException& e) {
        return e.Message();
    }
    return "opened";
}

} // namespace

// P-frames whose key frame was cut out are each decoded at full size and never shown. The pictures
// the decoder sets up before a frame comes out are paid by the bytes of the packets sent: a stream
// of small pictures is decoded packet by packet up to a count, then refused, however many packets
// follow; pictures larger than their packets pay for are refused before the first is set up, and
// with packets padded so that each pays for part of its picture, after a few.
TEST(PictorIOVideo, PicturesDecodedWithoutAFrameArePaidByTheirPackets) {
    testimg::TempDir dir;
    struct Case {
        int width, height;
        size_t packets, padding;
        uint64_t lowest, highest; // pictures set up
    };
    const Case cases[] = {
        {64, 64, 10, 0, 10, 11},
        {64, 64, 100, 0, 100, 101},
        {64, 64, 1000, 0, PicturesWithoutFrame, PicturesWithoutFrame},
        {64, 64, 4000, 0, PicturesWithoutFrame, PicturesWithoutFrame},
        {2048, 2048, 1000, 0, 0, 0},
        {1024, 1024, 1000, 24, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.packets) +
                     " packets padded by " + std::to_string(c.padding));
        const auto bytes = H264Avi(dir, c.width, c.height, SkippedH264(c.width, c.height, c.packets, c.padding));
        ASSERT_FALSE(bytes.empty());
        io::detail::TVideoWork work;
        EXPECT_PRED2(Contains, FailureAndWork(bytes, work), "no frame could be decoded");
        EXPECT_GE(work.pictures, c.lowest);
        EXPECT_LE(work.pictures, c.highest);
        EXPECT_LE(work.pixels, work.packetBytes * WorkPixelsPerByte);
        EXPECT_EQ(work.pixels, work.pictures * uint64_t(c.width) * uint64_t(c.height));
    }
}

// The same from x264's own P-frames of a flat picture (12 bytes each, enough of them that their
// bytes pay for the picture's size), cut after the key frame: refused once the parameter sets
// have paid for the first picture at most, where the whole clip opens.
TEST(PictorIOVideo, AnEncodersPFramesWithoutTheirKeyFrameAreRefused) {
    testimg::TempDir dir;
    auto still = testimg::Checkerboard(1024, 1024, 1024);
    const auto packets = X264Packets(std::vector<const TIEBitmap*>(48, still.get()), "preset=ultrafast:g=250");
    ASSERT_GE(packets.size(), 48u);
    auto whole = Read(H264Avi(dir, 1024, 1024, packets));
    EXPECT_GT(iotest::PSNR(*whole, *still), 28.0);
    io::detail::TVideoWork work;
    EXPECT_PRED2(Contains, FailureAndWork(H264Avi(dir, 1024, 1024, WithoutTheKeyFrame(packets)), work),
                 "no frame could be decoded");
    EXPECT_LE(work.pictures, 1u);
}

// Honest streams open: x264's flattest (a flat picture, CABAC, B-frames that hold back the first
// frame), and a stream cut after its key frame whose P-frames carry a moving picture, which
// opens at the next key frame.
TEST(PictorIOVideo, HonestStreamsOpenWithinTheirWork) {
    testimg::TempDir dir;
    auto grey = testimg::Checkerboard(640, 352, 640);
    std::vector<std::unique_ptr<TIEBitmap>> moving;
    std::vector<const TIEBitmap*> frames;
    for (int i = 0; i < 40; ++i) {
        moving.push_back(testimg::PhotoLike(160, 96, 3));
        // A picture that moves a column a frame: real P-frames.
        for (int y = 0; y < 96; ++y)
            std::rotate(moving.back()->ScanLine(y), moving.back()->ScanLine(y) + 3 * (i % 160), moving.back()->ScanLine(y) + 3 * 160);
        frames.push_back(moving.back().get());
    }
    struct Case {
        const char* name;
        int width, height;
        std::vector<std::vector<uint8_t>> packets;
        const TIEBitmap* shown;
    };
    const Case cases[] = {
        {"flat, B-frames", 640, 352, X264Packets(std::vector<const TIEBitmap*>(8, grey.get()), "preset=medium"), grey.get()},
        {"flat, slowest", 640, 352, X264Packets(std::vector<const TIEBitmap*>(8, grey.get()), "preset=veryslow"), grey.get()},
        {"cut, moving", 160, 96, WithoutTheKeyFrame(X264Packets(frames, "preset=medium:g=24:keyint_min=24:sc_threshold=0")),
         frames[24]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.packets.size(), 8u);
        io::detail::TVideoWork work;
        const auto bytes = H264Avi(dir, c.width, c.height, c.packets);
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = io::detail::ReadVideoFrame(bytes.data(), bytes.size(), work));
        EXPECT_GT(iotest::PSNR(*b, *c.shown), 28.0);
        EXPECT_LE(work.pixels, work.packetBytes * WorkPixelsPerByte);
    }
}

// The route at its full size: 4096 packets of skipped P-frames at 2048 x 2048 (such a file had
// cost 8.7 s) and at 12288 x 12288 (more than 195 s and 742 MB) are refused at once, within two
// seconds of CPU and 300 MB beside what the process held (the decoder's tables for the larger
// picture, which it clears before it asks for the first, take about half a second).
TEST(PictorIOVideo, PFramesWithoutTheirKeyFrameAreRefusedAtOnce) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    testimg::TempDir dir;
    long idleKiB = 0;
    ASSERT_EQ(testchild::Run([] { return 0; }, [] {}, &idleKiB), 0);
    for (const int side : {2048, 12288}) {
        SCOPED_TRACE(side);
        const auto bytes = H264Avi(dir, side, side, SkippedH264(side, side, 4096));
        ASSERT_FALSE(bytes.empty());
        long readKiB = 0;
        const int code = testchild::Run(
            [&] { return Contains(iotest::Failure(Read, bytes), "no frame could be decoded") ? 0 : 1; },
            [] {
                // The address sanitizer's allocator, and the copy of its shadow's page tables the
                // fork makes, about double what the child spends (1.1 s against 0.6 s measured at
                // 12288): its ceiling doubles with them, far below the route's own cost.
                const rlim_t seconds = rtl::AddressSanitizerOn ? 4 : 2;
                const rlimit cpu{seconds, seconds};
                ::setrlimit(RLIMIT_CPU, &cpu);
            },
            &readKiB);
        EXPECT_EQ(code, 0);
        if (!rtl::AddressSanitizerOn) {
            EXPECT_LT(readKiB - idleKiB, 300 * 1024);
        }
    }
}

// FFmpeg's header parse keeps each chunk of an AVI's LIST INFO as a metadata key, looking for the
// key among those it holds first: 60,000 chunks of distinct codes had cost 6.5 s of the helper's
// CPU (100,000: 11.5 s) before the picture's size was known. The helper's starting limit bounds
// the route: the clip is refused as taking too long (or opens) within 3 s of the helper's CPU, its
// start-up included. Without the list the same clip opens.
TEST(PictorIOVideo, AnInfoListOfManyKeysIsBoundedByTheHelpersStartingLimit) {
    testimg::TempDir dir;
    auto frame = testimg::PhotoLike(64, 48, 3);
    const std::vector<uint8_t> plain = EncodeClip(dir.file("plain.avi"), "avi", AV_CODEC_ID_MJPEG, {frame.get()});
    ASSERT_FALSE(plain.empty());
    const std::string movi = "movi";
    const auto moviAt = std::search(plain.begin(), plain.end(), movi.begin(), movi.end());
    ASSERT_NE(moviAt, plain.end());
    ASSERT_GE(moviAt - plain.begin(), 20);
    const auto listAt = moviAt - 8; // "LIST", its size, then "movi"

    // LIST INFO of 60,000 empty chunks, each code four distinct letters.
    const uint32_t chunks = 60000;
    std::vector<uint8_t> info = {'L', 'I', 'S', 'T'};
    const uint32_t listBytes = 4 + chunks * 8;
    for (int i = 0; i < 4; ++i) info.push_back(uint8_t(listBytes >> (8 * i)));
    info.insert(info.end(), {'I', 'N', 'F', 'O'});
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (uint32_t n = 0; n < chunks; ++n) {
        uint32_t code = n;
        for (int i = 0; i < 4; ++i, code /= uint32_t(letters.size())) info.push_back(uint8_t(letters[code % letters.size()]));
        info.insert(info.end(), {0, 0, 0, 0});
    }
    std::vector<uint8_t> file(plain.begin(), listAt);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), listAt, plain.end());
    const uint32_t riffBytes = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + size_t(i)] = uint8_t(riffBytes >> (8 * i));

    iotest::ExpectWithinTheHelpersStartingLimit(dir, "avi", plain, file, "video");
}
