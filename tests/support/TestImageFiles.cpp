/*
 * Writes the picture files the tests hand to the windows: PNG and JPEG through the pack's writers
 * on a copy, a bare PNG header declaring any size, and a 24-bit BMP streamed row by row.
 * OpenPastTheWorkingSet and TallestAdmitted both rest on WritePNGHeader, whose declared size a
 * window's open check judges without decoding the picture.
 */
#include "support/TestImageFiles.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/PictorIO.h"
#include "support/ChildProcess.h"

namespace testimg {

// The writer gets a copy, so the caller's const bitmap is never handed to it.
void WritePNG(const std::string& path, const pictor::TIEBitmap& bmp) {
    pictor::TIEBitmap copy;
    copy.Assign(bmp);
    pictor::TPictorIO(&copy).SaveToFilePNG(path);
}

void WriteJPEG(const std::string& path, const pictor::TIEBitmap& bmp, int quality) {
    pictor::TIEBitmap copy;
    copy.Assign(bmp);
    // Alpha is dropped from the copy only, so the caller's bitmap keeps it.
    copy.RemoveAlphaChannel();
    pictor::TPictorIO io(&copy);
    io.JPEG_Quality = quality;
    io.SaveToFileJpeg(path);
}

std::unique_ptr<pictor::TIEBitmap> ReadImage(const std::string& path) {
    auto b = std::make_unique<pictor::TIEBitmap>();
    pictor::TPictorIO(b.get()).LoadFromFile(path, true);
    return b;
}

void WritePNGHeader(const std::string& path, uint32_t width, uint32_t height) {
    pictor::TIEBitmap one(1, 1, pictor::ie24RGB);
    WritePNG(path, one);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const char size[8] = {char(width >> 24), char(width >> 16), char(width >> 8), char(width),
                          char(height >> 24), char(height >> 16), char(height >> 8), char(height)};
    // Offset 16 is where IHDR's width and height start, after the 8-byte signature and the chunk's
    // length and type; PNG stores both big-endian.
    f.seekp(16);
    f.write(size, sizeof size);
    f.close();
    // 33 bytes keep the signature and the whole IHDR chunk, so the file ends before any image
    // data.
    std::filesystem::resize_file(path, 33);
}

int OpenPastTheWorkingSet(const std::string& path, const std::function<bool(const std::string&)>& open,
                          const std::function<std::string()>& lastMessage, const std::function<bool()>& kept) {
    return testchild::RunWithMemoryCap(
        [&] {
            // With IEPictureMemory() at 480,000,000, h = 480,000,000 / 6 / 8000 = 10,000.
            const uint32_t w = 8000, h = static_cast<uint32_t>(pictor::IEPictureMemory() / 6 / w);
            WritePNGHeader(path, w, h);
            if (open(path)) return 1;
            const std::string m = lastMessage();
            if (m.find("PNG: the picture (8000 x " + std::to_string(h) + ") needs ") == std::string::npos) return 2;
            if (m.find("MB of memory; this computer can give it ") == std::string::npos) return 3;
            return kept() ? 0 : 4;
        },
        uint64_t(1) << 30);
}

// 54 header bytes (14 file, 40 info) plus 3 a pixel, unpadded: 8 x 2 gives 54 + 48 = 102.
uint64_t BMPFileBytes(int width, int height) { return 54 + uint64_t(width) * 3 * uint64_t(height); }

void WriteBMP(const std::string& path, int width, int height, const std::function<void(int, uint8_t*)>& row) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const auto le32 = [&](uint32_t v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(b, 4);
    };
    const auto le16 = [&](uint16_t v) {
        const char b[2] = {char(v), char(v >> 8)};
        f.write(b, 2);
    };
    const uint64_t bytes = BMPFileBytes(width, height);
    f.write("BM", 2);
    le32(static_cast<uint32_t>(bytes));
    le32(0);
    le32(54);
    le32(40);
    le32(static_cast<uint32_t>(width));
    le32(static_cast<uint32_t>(height)); // bottom-up, as BMP rows are by default
    le16(1);
    le16(24);
    for (int i = 0; i < 6; ++i) le32(0);
    std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
    // Rows go out bottom-up, y = height - 1 first, matching the positive height in the header.
    for (int y = height - 1; y >= 0; --y) {
        row(y, line.data());
        f.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(line.size()));
    }
}

int TallestAdmitted(const std::string& path, int width, const std::function<bool(const std::string&)>& refused) {
    const auto tryHeight = [&](int h) {
        WritePNGHeader(path, static_cast<uint32_t>(width), static_cast<uint32_t>(h));
        std::filesystem::resize_file(path, BMPFileBytes(width, h));
        const bool no = refused(path);
        std::filesystem::remove(path);
        return !no;
    };
    // admitted stays a height not refused (or 0), past one refused; doubling until a refusal, e.g.
    // 4096 taken and 8192 refused, starts the bisection.
    int admitted = 0, past = 1;
    while (tryHeight(past)) {
        admitted = past;
        past *= 2;
        if (past > (1 << 24)) return admitted;
    }
    // Bisection then tries 6144 and moves whichever bound its answer matches, until the bounds are
    // one apart.
    while (past - admitted > 1) {
        const int mid = admitted + (past - admitted) / 2;
        (tryHeight(mid) ? admitted : past) = mid;
    }
    return admitted;
}

} // namespace testimg

