#include "support/TestImageFiles.h"

#include "platform/pictor/PictorIO.h"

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

} // namespace testimg
