#include "support/TestImageFiles.h"

#include <filesystem>
#include <fstream>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/PictorIO.h"
#include "support/ChildProcess.h"

namespace testimg {

void WritePNG(const std::string& path, const pictor::TIEBitmap& bmp) {
    pictor::TIEBitmap copy;
    copy.Assign(bmp);
    pictor::TPictorIO(&copy).SaveToFilePNG(path);
}

void WriteJPEG(const std::string& path, const pictor::TIEBitmap& bmp, int quality) {
    pictor::TIEBitmap copy;
    copy.Assign(bmp);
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
    f.seekp(16);
    f.write(size, sizeof size);
    f.close();
    std::filesystem::resize_file(path, 33);
}

int OpenPastTheWorkingSet(const std::string& path, const std::function<bool(const std::string&)>& open,
                          const std::function<std::string()>& lastMessage, const std::function<bool()>& kept) {
    return testchild::RunWithMemoryCap(
        [&] {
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

} // namespace testimg
