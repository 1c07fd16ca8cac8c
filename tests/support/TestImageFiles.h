// Image files for the windows' tests, through the pack's own writers on a copy: PNG keeps the
// alpha channel, JPEG drops it; and any file the pack reads (by extension, then by content).
#pragma once

#include <memory>
#include <string>

#include "platform/pictor/IEBitmap.h"

namespace testimg {

void WritePNG(const std::string& path, const pictor::TIEBitmap& bmp);
void WriteJPEG(const std::string& path, const pictor::TIEBitmap& bmp, int quality = 92);
std::unique_ptr<pictor::TIEBitmap> ReadImage(const std::string& path);

} // namespace testimg
