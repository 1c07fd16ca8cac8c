// Microsoft HD Photo (JPEG XR: .wdp, .hdp, .jxr) through jxrlib: the first image, converted by
// the library's own pixel-format converter to 24-bit RGB, or to 32-bit RGBA when the file has
// an alpha plane.
//
// jxrlib reports most failures as negative return codes, but not all: its decoder asserts on
// some damaged streams (ending the process), leaks on some error paths, and prints to the
// process's standard output and error (unknown tags, a bad tile layout, a failed allocation),
// with no switch for any of it. So TPictorIO decodes it in the decoding helper process
// (detail::DecodeInHelper), under the CPU budget of "HD Photo" (PictorIO_Budget.cpp).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

// Last: the library's header defines min and max as macros.
extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace pictor::io {

namespace {

using detail::Fail;

// JPEG XR's wavelet-like transform describes a flat macroblock in a few bits: a size beyond this
// many pixels a byte cannot be filled by the file. The encoder's flattest files come to 681
// pixels a byte (one flat colour coded as luma only, 512 to 8192 pixels a side, at any quality
// below lossless; 508 in colour, 291 with alpha); this leaves half as much again.
constexpr uint64_t MaxHdPixelsPerByte = 1024;

// What the decoder allocates beside the picture, as measured on the encoder's files: up to 571
// bytes a column of the picture (its macroblock rows, most with interleaved alpha) and 67 KB a
// column of tiles, whatever the channels.
uint64_t DecoderWorkingBytes(I32 width, const CWMIStrCodecParam& codec) {
    const uint64_t tileColumns = std::min<uint64_t>(uint64_t(codec.cNumOfSliceMinus1V) + 1, MAX_TILES);
    return 640 * uint64_t(width) + tileColumns * (80 << 10) + (1 << 20);
}

void Check(ERR err, const char* what) {
    if (err == WMP_errOutOfMemory) throw std::bad_alloc();
    if (Failed(err)) Fail(std::string("HD Photo: ") + what + " (error " + std::to_string(err) + ")");
}

struct TJxr {
    PKCodecFactory* factory = nullptr;
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;
    WMPStream* stream = nullptr;
    ~TJxr() {
        if (converter) converter->Release(&converter);
        if (decoder) decoder->Release(&decoder); // closes the stream it owns
        else if (stream) stream->Close(&stream);
        if (factory) factory->Release(&factory);
    }
};

bool Same(const PKPixelFormatGUID& a, const PKPixelFormatGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


bool InFile(uint64_t offset, uint64_t length, uint64_t size) { return offset + length <= size; }

// Opens the data (which the library reads in place, never writing to it) and reads the
// container. A separate alpha plane's length is cut at the end of the file: the reference
// encoder writes that plane's byte count as the size of the whole file, so the plane seems to
// run past the end, and its decoder reads the plane up to the end.
void Open(TJxr& j, std::vector<uint8_t>& data) {
    Check(PKCreateCodecFactory(&j.factory, WMP_SDK_VERSION), "cannot start the codec");
    Check(CreateWS_Memory(&j.stream, data.data(), data.size()), "cannot open the data");
    Check(PKImageDecode_Create_WMP(&j.decoder), "cannot create the decoder");
    Check(j.decoder->Initialize(j.decoder, j.stream), "invalid header");
    j.decoder->fStreamOwner = 1;
    j.stream = nullptr;
    WmpDEMisc& misc = j.decoder->WMP.wmiDEMisc;
    const uint64_t size = data.size();
    if (misc.uAlphaOffset != 0 && misc.uAlphaOffset < size && !InFile(misc.uAlphaOffset, misc.uAlphaByteCount, size))
        misc.uAlphaByteCount = static_cast<U32>(size - misc.uAlphaOffset);
}

// Whether the image decodes without its alpha plane (into pixels, which it overwrites): tells a
// damaged alpha plane from a damaged image once decoding both together failed.
bool DecodesWithoutAlpha(std::vector<uint8_t>& data, I32 w, I32 h, uint8_t* pixels, size_t stride) {
    try {
        TJxr j;
        Open(j, data);
        j.decoder->WMP.wmiSCP.uAlphaMode = 0;
        PKRect rect = {0, 0, w, h};
        return !Failed(j.factory->CreateFormatConverter(&j.converter)) &&
               !Failed(j.converter->Initialize(j.converter, j.decoder, nullptr, GUID_PKPixelFormat32bppRGBA)) &&
               !Failed(j.converter->Copy(j.converter, &rect, pixels, static_cast<U32>(stride)));
    } catch (const EIEException&) {
        return false;
    }
}

// The decoding proper: asks the canvas for room and fills it, or throws.
void DecodeInto(const uint8_t* data, size_t size, const detail::TPixelCanvas& canvas) {
    std::vector<uint8_t> copy(data, data + size);
    TJxr j;
    Open(j, copy);
    PKPixelFormatGUID native;
    Check(j.decoder->GetPixelFormat(j.decoder, &native), "invalid pixel format");
    I32 w = 0, h = 0;
    Check(j.decoder->GetSize(j.decoder, &w, &h), "invalid image size");
    detail::CheckImageSize(w, h, "HD Photo");
    // The decoder fills whatever its data does not reach with what the buffer held: a plane
    // that starts past the end, or an image cut short, is refused here.
    const WmpDEMisc& misc = j.decoder->WMP.wmiDEMisc;
    if (!InFile(misc.uImageOffset, misc.uImageByteCount, size) ||
        !InFile(misc.uAlphaOffset, misc.uAlphaByteCount, size))
        Fail("truncated HD Photo data");
    if (uint64_t(w) * uint64_t(h) > uint64_t(size) * MaxHdPixelsPerByte)
        Fail("HD Photo image size (" + std::to_string(w) + " x " + std::to_string(h) + ") larger than its data can fill");
    const bool alpha = Same(native, GUID_PKPixelFormat32bppBGRA) || Same(native, GUID_PKPixelFormat32bppRGBA) ||
                       Same(native, GUID_PKPixelFormat32bppPBGRA) || Same(native, GUID_PKPixelFormat32bppPRGBA) ||
                       Same(native, GUID_PKPixelFormat64bppRGBA);
    if (alpha) j.decoder->WMP.wmiSCP.uAlphaMode = 2; // decode the image and its alpha plane
    const PKPixelFormatGUID target = alpha ? GUID_PKPixelFormat32bppRGBA : GUID_PKPixelFormat24bppRGB;
    Check(j.factory->CreateFormatConverter(&j.converter), "cannot create the converter");
    Check(j.converter->Initialize(j.converter, j.decoder, nullptr, target), "unsupported pixel format");

    const int channels = alpha ? 4 : 3;
    const size_t stride = (size_t(w) * size_t(channels) + 15) & ~size_t(15);
    // The decoder writes whole macroblock rows (16 lines): room for the last one.
    const size_t rows = (size_t(h) + 15) & ~size_t(15);
    uint8_t* pixels = canvas(w, h, channels, stride, rows, DecoderWorkingBytes(w, j.decoder->WMP.wmiSCP));
    PKRect rect = {0, 0, w, h};
    const ERR err = j.converter->Copy(j.converter, &rect, pixels, static_cast<U32>(stride));
    const bool separateAlpha = alpha && misc.uAlphaOffset != 0;
    if (Failed(err) && separateAlpha && DecodesWithoutAlpha(copy, w, h, pixels, stride))
        Check(err, "cannot decode the alpha plane");
    Check(err, "cannot decode the image");
}

} // namespace

std::unique_ptr<TIEBitmap> ReadHDPhoto(const uint8_t* data, size_t size) {
    if (size < 4 || !(data[0] == 'I' && data[1] == 'I' && data[2] == 0xBC)) Fail("not an HD Photo file");
    return detail::DecodeOnCanvas("HD Photo", [&](const detail::TPixelCanvas& canvas) { DecodeInto(data, size, canvas); });
}

} // namespace pictor::io
