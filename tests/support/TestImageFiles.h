// Image files for the windows' tests, through the pack's own writers on a copy: PNG keeps the
// alpha channel, JPEG drops it; and any file the pack reads (by extension, then by content).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pictor/IEBitmap.h"

namespace testimg {

void WritePNG(const std::string& path, const pictor::TIEBitmap& bmp);
void WriteJPEG(const std::string& path, const pictor::TIEBitmap& bmp, int quality = 92);
std::unique_ptr<pictor::TIEBitmap> ReadImage(const std::string& path);
// The start of an RGB PNG that declares width x height: its signature and header, no data. A
// program that checks what the picture needs refuses it from that alone; anything that reads on
// finds it cut short.
void WritePNGHeader(const std::string& path, uint32_t width, uint32_t height);
// A window's open refusing a picture it could not work on, in a child process whose address space
// may grow by 1 GB: `open` is handed a PNG header (written at path) of a picture that the reader
// alone, at 3 bytes a pixel, would take (a sixth of the memory a picture may take there) but not
// beside the window's own copies. 0 when open fails, lastMessage() names the picture's size, what
// it needs and what the computer can give, and kept() finds the picture before still shown; else
// the number of the check that failed (-1: the child did not end).
int OpenPastTheWorkingSet(const std::string& path, const std::function<bool(const std::string&)>& open,
                          const std::function<std::string()>& lastMessage, const std::function<bool()>& kept);

// A 24-bit BMP of width x height (width a multiple of 4) written row by row, row y made by
// row(y, pixels) into width b, g, r triples: a picture as large as the memory allows costs the
// writer one row. Its size is BMPFileBytes.
void WriteBMP(const std::string& path, int width, int height,
              const std::function<void(int, uint8_t*)>& row);
uint64_t BMPFileBytes(int width, int height);
// The tallest picture `width` pixels wide that a window's open takes, as its open check judges it
// from the file's header with the file mapped beside it: each try is a PNG header padded, sparse,
// to the size of the BMP of that height, so the check sees the same picture and the same mapping
// as for the BMP, and a try it admits fails at once for want of data instead of decoding.
// refused(path) opens a try and says whether it was refused for memory. 0 when not even one row
// is admitted.
int TallestAdmitted(const std::string& path, int width, const std::function<bool(const std::string&)>& refused);

} // namespace testimg
