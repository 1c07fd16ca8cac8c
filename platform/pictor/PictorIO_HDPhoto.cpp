// Microsoft HD Photo (JPEG XR: .wdp, .hdp, .jxr) through jxrlib: the first image, converted by
// the library's own pixel-format converter to 24-bit RGB, or to 32-bit RGBA when the file has
// an alpha plane.
//
// jxrlib reports most failures as negative return codes, but not all: its decoder asserts on
// some damaged streams (ending the process), leaks on some error paths, and prints to the
// process's standard output and error (unknown tags, a bad tile layout, a failed allocation),
// with no switch for any of it. So the decoding runs in a child process of its own, its output
// pointed at /dev/null: the pixels come back through a shared memory file, a refusal as its
// message, and a child that dies becomes a refusal too. Nothing of the library's can then end,
// print over or leak into the program, and no other thread's output is touched.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PictorIO.h"
#include "PictorIO_Internal.h"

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
// many pixels a byte cannot be filled by the file.
constexpr uint64_t MaxHdPixelsPerByte = 4096;

void Check(ERR err, const char* what) {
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


// What the child hands back at the start of the shared file; the pixels follow (stride bytes a
// row, BGR or BGRA as jxrlib's converter writes them).
struct TChildResult {
    int32_t width = 0, height = 0, channels = 0;
    uint32_t stride = 0;
    char message[240] = {};
};

// The decoding proper, in the child: fills the shared file fd and returns normally, or throws.
void DecodeInto(const uint8_t* data, size_t size, int fd) {
    // The library reads the stream in place; it never writes to it.
    std::vector<uint8_t> copy(data, data + size);
    TJxr j;
    Check(PKCreateCodecFactory(&j.factory, WMP_SDK_VERSION), "cannot start the codec");
    Check(CreateWS_Memory(&j.stream, copy.data(), copy.size()), "cannot open the data");
    Check(PKImageDecode_Create_WMP(&j.decoder), "cannot create the decoder");
    Check(j.decoder->Initialize(j.decoder, j.stream), "invalid header");
    j.decoder->fStreamOwner = 1;
    j.stream = nullptr;
    PKPixelFormatGUID native;
    Check(j.decoder->GetPixelFormat(j.decoder, &native), "invalid pixel format");
    I32 w = 0, h = 0;
    Check(j.decoder->GetSize(j.decoder, &w, &h), "invalid image size");
    detail::CheckImageSize(w, h, "HD Photo");
    // The decoder fills whatever its data does not reach with what the buffer held: a file cut
    // short is refused here.
    const auto inFile = [&](U32 offset, U32 length) { return uint64_t(offset) + uint64_t(length) <= size; };
    const WmpDEMisc& misc = j.decoder->WMP.wmiDEMisc;
    if (!inFile(misc.uImageOffset, misc.uImageByteCount) || !inFile(misc.uAlphaOffset, misc.uAlphaByteCount))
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

    TChildResult result;
    result.width = w;
    result.height = h;
    result.channels = alpha ? 4 : 3;
    const size_t stride = (size_t(w) * size_t(result.channels) + 15) & ~size_t(15);
    result.stride = static_cast<uint32_t>(stride);
    // The decoder writes whole macroblock rows (16 lines): room for the last one.
    const size_t rows = (size_t(h) + 15) & ~size_t(15);
    const size_t total = sizeof result + stride * rows;
    if (::ftruncate(fd, static_cast<off_t>(total)) != 0) Fail("not enough memory");
    void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) Fail("not enough memory");
    std::memcpy(map, &result, sizeof result);
    PKRect rect = {0, 0, w, h};
    Check(j.converter->Copy(j.converter, &rect, static_cast<uint8_t*>(map) + sizeof result, static_cast<U32>(stride)),
          "cannot decode the image");
}

struct TFd {
    int fd;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::unique_ptr<TIEBitmap> ReadHDPhoto(const uint8_t* data, size_t size) {
    if (size < 4 || !(data[0] == 'I' && data[1] == 'I' && data[2] == 0xBC)) Fail("not an HD Photo file");
    const TFd shared{::memfd_create("hdphoto", MFD_CLOEXEC)};
    if (shared.fd < 0) Fail("HD Photo: cannot start the decoder");
    const pid_t pid = ::fork();
    if (pid < 0) Fail("HD Photo: cannot start the decoder");
    if (pid == 0) {
        // The child: its terminal streams go nowhere; it leaves by _exit, so neither the stdio
        // buffers it inherited nor any exit handler of the program runs twice.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        int code = 0;
        std::string message;
        try {
            DecodeInto(data, size, shared.fd);
        } catch (const EIEException& e) {
            message = e.Message();
            code = 1;
        } catch (...) {
            message = "cannot decode the image";
            code = 1;
        }
        if (code) {
            TChildResult failed;
            message.copy(failed.message, sizeof failed.message - 1);
            if (::ftruncate(shared.fd, sizeof failed) != 0 || ::pwrite(shared.fd, &failed, sizeof failed, 0) != sizeof failed)
                code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) Fail("HD Photo: the decoder was lost");
    if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        Fail("HD Photo: the decoder failed on this file");
    struct stat st{};
    if (::fstat(shared.fd, &st) != 0 || size_t(st.st_size) < sizeof(TChildResult)) Fail("HD Photo: the decoder failed on this file");
    const size_t total = size_t(st.st_size);
    void* map = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, shared.fd, 0);
    if (map == MAP_FAILED) Fail("not enough memory");
    const std::unique_ptr<void, std::function<void(void*)>> unmap(map, [total](void* p) { ::munmap(p, total); });
    TChildResult result;
    std::memcpy(&result, map, sizeof result);
    if (WEXITSTATUS(status) == 1) {
        // Status 1 with no message is not our refusal: a crash handler ended the child that way
        // (the sanitizers' does), perhaps after the header of a decode was written.
        result.message[sizeof result.message - 1] = 0;
        if (result.message[0] == 0) Fail("HD Photo: the decoder failed on this file");
        Fail(result.message);
    }
    // The child's own figures, checked again before they are trusted.
    const int w = result.width, h = result.height, channels = result.channels;
    detail::CheckImageSize(w, h, "HD Photo");
    if ((channels != 3 && channels != 4) || result.stride < size_t(w) * size_t(channels) ||
        (total - sizeof result) / result.stride < size_t(h))
        Fail("HD Photo: the decoder failed on this file");
    const uint8_t* pixels = static_cast<const uint8_t*>(map) + sizeof result;

    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    std::unique_ptr<TIEBitmap> a;
    if (channels == 4) a = std::make_unique<TIEBitmap>(w, h, ie8g);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = pixels + size_t(result.stride) * size_t(y);
        TRGB* d = bmp->Row<TRGB>(y);
        for (int x = 0; x < w; ++x, s += channels) {
            d[x] = TRGB{s[2], s[1], s[0]};
            if (a) a->ScanLine(y)[x] = s[3];
        }
    }
    detail::AttachAlphaIfTransparent(*bmp, std::move(a));
    return bmp;
}

} // namespace pictor::io
