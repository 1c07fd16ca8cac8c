// DICOM through DCMTK: the first frame of grey images (8 to 16 bits, through the modality
// rescale, then the file's first window when it has one, else the full range of the stored bits,
// to 8-bit grey; MONOCHROME1 shown inverted, as the standard asks) and of colour images (RGB,
// YBR, palette) as 24-bit RGB. JPEG, JPEG-LS and RLE pixel data are decompressed by DCMTK's own
// codecs, one frame at a time.
//
// DCMTK reports failures through OFCondition results and image status codes, and logs through
// its own logger, which is switched off; both kinds of failure become EIEException.
//
// DCMTK makes room for an element's value as its length field says before reading it, so a
// kilobyte can ask for gigabytes. The file is therefore read from a memory file, where DCMTK
// leaves values beyond a few kilobytes on the file until they are used, and every element is
// checked against the file's size before any large value is touched.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include "PictorIO.h"
#include "PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// Compressed pixel data (RLE, JPEG) cannot expand a byte into more than about this many bytes of
// a frame: a frame larger than that is more than the file can fill.
constexpr uint64_t MaxDecodedBytesPerByte = 1024;

void SetUp() {
    static std::once_flag once;
    std::call_once(once, [] {
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        DcmRLEDecoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
    });
}

// DCMTK's RLE decoder trusts the segment offsets in a frame's header: one past the fragment made
// it read far beyond the data. The first frame's fragment (a frame is one fragment in RLE) must
// hold its header and start every segment it lists inside itself, in order.
void CheckFirstRleFrame(DcmDataset& ds) {
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    DcmPixelItem* first = nullptr;
    Uint8* bytes = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, element).bad() || !dynamic_cast<DcmPixelData*>(element) ||
        static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_RLELossless, nullptr, fragments).bad() ||
        !fragments || fragments->card() < 2 || fragments->getItem(first, 1).bad() || !first)
        Fail("DICOM file without pixel data");
    const Uint32 length = first->getLength();
    if (length < 64 || first->getUint8Array(bytes).bad() || !bytes) Fail("truncated DICOM RLE data");
    const auto u32 = [bytes](size_t at) {
        return Uint32(bytes[at]) | Uint32(bytes[at + 1]) << 8 | Uint32(bytes[at + 2]) << 16 | Uint32(bytes[at + 3]) << 24;
    };
    const Uint32 segments = u32(0);
    if (segments < 1 || segments > 15) Fail("damaged DICOM RLE data (" + std::to_string(segments) + " segments)");
    for (Uint32 i = 0, previous = 63; i < segments; ++i) {
        const Uint32 offset = u32(4 + 4 * size_t(i));
        if (offset <= previous || offset >= length) Fail("damaged DICOM RLE data (a segment outside its frame)");
        previous = offset;
    }
}

} // namespace

std::unique_ptr<TIEBitmap> ReadDICOM(const uint8_t* data, size_t size) {
    SetUp();
    struct TFd {
        int fd;
        ~TFd() {
            if (fd >= 0) ::close(fd);
        }
    } memory{::memfd_create("dicom", MFD_CLOEXEC)};
    if (memory.fd < 0) Fail("DICOM: cannot hold the file");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(memory.fd, data + done, size - done);
        if (n <= 0) Fail("DICOM: cannot hold the file");
        done += size_t(n);
    }
    // Values up to this size are read at once; larger ones when used, after the checks below.
    constexpr Uint32 ReadAtOnce = 4096;
    const std::string path = "/proc/self/fd/" + std::to_string(memory.fd);
    DcmFileFormat file;
    const OFCondition read = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, ReadAtOnce, ERM_autoDetect);
    if (read.bad()) Fail(std::string("DICOM: ") + read.text());
    DcmDataset* ds = file.getDataset();
    if (!ds) Fail("not a DICOM file");
    DcmStack stack;
    while (file.nextObject(stack, OFTrue).good()) {
        const Uint32 length = stack.top()->getLength();
        if (length != DCM_UndefinedLength && length > size)
            Fail("DICOM element " + std::string(stack.top()->getTag().toString().c_str()) + " longer than the file");
    }
    Uint16 rows = 0, cols = 0, samples = 1, allocated = 0;
    if (ds->findAndGetUint16(DCM_Rows, rows).bad() || ds->findAndGetUint16(DCM_Columns, cols).bad())
        Fail("DICOM file without an image");
    ds->findAndGetUint16(DCM_SamplesPerPixel, samples);
    ds->findAndGetUint16(DCM_BitsAllocated, allocated);
    detail::CheckImageSize(cols, rows, "DICOM");
    if (samples != 1 && samples != 3) Fail("unsupported DICOM layout (" + std::to_string(samples) + " samples a pixel)");
    if (allocated < 1 || allocated > 16) Fail("unsupported DICOM sample size (" + std::to_string(allocated) + " bits)");
    // One frame's decoded bytes against what the file holds.
    const uint64_t frameBytes = uint64_t(rows) * cols * samples * ((allocated + 7u) / 8u);
    if (frameBytes > uint64_t(size) * MaxDecodedBytesPerByte)
        Fail("DICOM image size (" + std::to_string(cols) + " x " + std::to_string(rows) +
             ") larger than its data can fill");
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    if (xfer == EXS_RLELossless) CheckFirstRleFrame(*ds);
    if (DcmXfer(xfer).isNotEncapsulated()) {
        DcmElement* pixels = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels) Fail("DICOM file without pixel data");
        if (pixels->getLength() < frameBytes) Fail("truncated DICOM data");
    }

    // Only the first frame is decoded.
    DicomImage img(&file, xfer, CIF_UsePartialAccessToPixelData | CIF_DecompressCompletePixelData, 0, 1);
    if (img.getStatus() != EIS_Normal) Fail(std::string("DICOM: ") + DicomImage::getString(img.getStatus()));
    const unsigned long w = img.getWidth(), h = img.getHeight();
    if (w != cols || h != rows) Fail("DICOM: inconsistent image size");
    if (img.isMonochrome()) {
        if (img.getWindowCount() > 0) {
            img.setWindow(0);
        } else {
            // The full range of the stored bits, through the modality rescale.
            Uint16 bitsStored = allocated, representation = 0;
            ds->findAndGetUint16(DCM_BitsStored, bitsStored);
            ds->findAndGetUint16(DCM_PixelRepresentation, representation);
            bitsStored = std::clamp<Uint16>(bitsStored, 1, allocated);
            Float64 slope = 1, intercept = 0;
            if (ds->findAndGetFloat64(DCM_RescaleSlope, slope).bad() || slope == 0) slope = 1;
            if (ds->findAndGetFloat64(DCM_RescaleIntercept, intercept).bad()) intercept = 0;
            const double lo = representation ? -std::ldexp(1.0, bitsStored - 1) : 0.0;
            const double hi = representation ? std::ldexp(1.0, bitsStored - 1) - 1 : std::ldexp(1.0, bitsStored) - 1;
            const double a = lo * slope + intercept, b = hi * slope + intercept;
            // A window of width W spans c - 0.5 - (W-1)/2 .. c - 0.5 + (W-1)/2.
            const double width = std::abs(b - a) + 1;
            img.setWindow(std::min(a, b) + 0.5 + (width - 1) / 2, width);
        }
    }
    const auto* out = static_cast<const uint8_t*>(img.getOutputData(8, 0, 0));
    if (!out) Fail("cannot decode the DICOM pixel data");
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    if (img.isMonochrome()) {
        auto bmp = std::make_unique<TIEBitmap>(iw, ih, ie8g);
        for (int y = 0; y < ih; ++y) std::memcpy(bmp->ScanLine(y), out + size_t(y) * w, w);
        return bmp;
    }
    auto bmp = std::make_unique<TIEBitmap>(iw, ih, ie24RGB);
    for (int y = 0; y < ih; ++y) {
        const uint8_t* s = out + size_t(y) * w * 3;
        TRGB* d = bmp->Row<TRGB>(y);
        for (int x = 0; x < iw; ++x) d[x] = TRGB{s[3 * x + 2], s[3 * x + 1], s[3 * x]};
    }
    return bmp;
}

} // namespace pictor::io
