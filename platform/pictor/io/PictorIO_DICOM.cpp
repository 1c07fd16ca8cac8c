// DICOM through DCMTK: the first frame of grey images (8 to 16 bits, through the modality
// rescale, then the file's first window when it has one, else the full range of the stored bits,
// to 8-bit grey; MONOCHROME1 shown inverted, as the standard asks) and of colour images (RGB,
// YBR, palette) as 24-bit RGB. JPEG, JPEG-LS and RLE pixel data are decompressed by DCMTK's own
// codecs, the first frame alone. JPEG 2000 pixel data (which DCMTK has no codec for) is decoded by
// the pack's JPEG 2000 reader, under its bounds, into native samples that then take the same
// road as an uncompressed file. Any other transfer syntax is refused by its name.
//
// DCMTK reports failures through OFCondition results and image status codes, and logs through
// its own logger, which is switched off; both kinds of failure become EIEException.
//
// DCMTK makes room for an element's value as its length field says before reading it, so a
// kilobyte can ask for gigabytes. The bytes are therefore read through a stream of our own that
// DCMTK can open again at any offset, as it opens a file, so that it leaves values beyond a few
// kilobytes unread until they are used, and every element is checked against the file's size
// before any large value is touched. The bytes are never put in a file: the decoding helper opens
// none.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcmetinf.h>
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
#include <openjpeg.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// Compressed pixel data (RLE, JPEG) cannot expand a byte into more than about this many bytes of
// a frame: a frame larger than that is more than the file can fill.
constexpr uint64_t MaxDecodedBytesPerByte = 1024;
// JPEG-LS codes a flat row in a run of a few bits, so its frames may be some four times their
// width a byte of their data (DCMTK's encoder writes a flat 1024 x 1024 frame in 247 bytes:
// 4,245 a byte). This admits flat rows of 16384 pixels.
constexpr uint64_t MaxJpegLsBytesPerByte = 65536;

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

// The transfer syntax a file is written in, when the pack cannot decode its pixel data: DCMTK
// reads the data set of any of them, and would otherwise report only that an attribute is
// missing. A syntax DCMTK does not know is refused only over encapsulated pixel data (a private
// UID over plain samples reads as before).
void CheckTransferSyntax(DcmFileFormat& file, DcmDataset& ds, E_TransferSyntax xfer) {
    OFString uid;
    if (DcmMetaInfo* meta = file.getMetaInfo()) meta->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    std::string id(uid.c_str());
    while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.pop_back();
    const DcmXfer known = id.empty() ? DcmXfer(xfer) : DcmXfer(id.c_str());
    const E_TransferSyntax syntax = known.getXfer();
    if (syntax == EXS_Unknown) {
        DcmElement* pixels = nullptr;
        const bool encapsulated = ds.findAndGetElement(DCM_PixelData, pixels).good() && pixels &&
                                  pixels->getLengthField() == DCM_UndefinedLength;
        if (id.empty() || !encapsulated) return;
        Fail("DICOM: the transfer syntax " + id + " is not supported");
    }
    if (known.isNotEncapsulated() || syntax == EXS_JPEG2000LosslessOnly || syntax == EXS_JPEG2000 ||
        DcmCodecList::canChangeCoding(syntax, EXS_LittleEndianExplicit))
        return;
    Fail(std::string("DICOM: the transfer syntax ") + known.getXferID() + " (" + known.getXferName() + ") is not supported");
}

Uint32 LittleEndian32(const Uint8* p) { return Uint32(p[0]) | Uint32(p[1]) << 8 | Uint32(p[2]) << 16 | Uint32(p[3]) << 24; }

// Whether a fragment starts a frame: a JPEG 2000 code stream or JP2 file, or a JPEG (or JPEG-LS)
// start of image; in RLE every fragment is a frame of its own.
bool StartsFrame(const Uint8* p, Uint32 length, E_TransferSyntax xfer) {
    static const Uint8 jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (xfer == EXS_RLELossless) return true;
    if (xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000)
        return (length >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) ||
               (length >= 12 && std::memcmp(p, jp2, 12) == 0);
    return length >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

struct TFragment {
    const Uint8* bytes;
    Uint32 length;
};

// The fragments of the first frame of encapsulated pixel data, in order. Where the first frame
// ends: at the second frame's offset in the basic offset table; without a table, the whole
// sequence for one frame, the first fragment when there is one a frame, else the fragments up to
// the next that starts a frame.
std::vector<TFragment> FirstFrameFragments(DcmDataset& ds, E_TransferSyntax xfer) {
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, element).bad() || !dynamic_cast<DcmPixelData*>(element) ||
        static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, fragments).bad() ||
        !fragments || fragments->card() < 2)
        Fail("DICOM file without pixel data");
    const unsigned long items = fragments->card();
    Sint32 frames = 1;
    if (ds.findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
    // The table's offsets count from the first fragment item, its 8-byte item header included.
    DcmPixelItem* table = nullptr;
    Uint8* tableBytes = nullptr;
    uint64_t firstFrameEnd = UINT64_MAX;
    if (fragments->getItem(table, 0).good() && table && table->getLength() >= 8 &&
        table->getUint8Array(tableBytes).good() && tableBytes)
        firstFrameEnd = LittleEndian32(tableBytes + 4);
    if (firstFrameEnd == 0) firstFrameEnd = UINT64_MAX; // a table that says nothing
    std::vector<TFragment> out;
    uint64_t at = 0;
    for (unsigned long i = 1; i < items; ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (fragments->getItem(item, i).bad() || !item) Fail("damaged DICOM pixel data");
        const Uint32 length = item->getLength();
        if (at >= firstFrameEnd) break;
        if (length > 0 && (item->getUint8Array(bytes).bad() || !bytes)) Fail("truncated DICOM data");
        if (i > 1 && firstFrameEnd == UINT64_MAX && frames > 1 &&
            (items - 1 == static_cast<unsigned long>(frames) || StartsFrame(bytes, length, xfer)))
            break;
        out.push_back({bytes, length});
        at += 8 + uint64_t(length);
    }
    return out;
}

// The code stream of the first frame of encapsulated pixel data: its fragments joined.
std::vector<uint8_t> FirstFrameCodeStream(DcmDataset& ds, E_TransferSyntax xfer) {
    std::vector<uint8_t> stream;
    for (const TFragment& f : FirstFrameFragments(ds, xfer)) stream.insert(stream.end(), f.bytes, f.bytes + f.length);
    return stream;
}

// A compressed first frame of frameBytes is paid for by its own fragments alone, not by the rest
// of the file (a private element of zeros had let a 240-byte JPEG fragment open as a flat 16384 x
// 16384 frame). A JPEG 2000 frame is held to the JPEG 2000 reader's bounds on its code stream.
void CheckFirstFramePaid(DcmDataset& ds, E_TransferSyntax xfer, uint64_t frameBytes, Uint16 cols, Uint16 rows) {
    uint64_t paid = 0;
    for (const TFragment& f : FirstFrameFragments(ds, xfer)) paid += f.length;
    const bool jpegLs = xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
    if (frameBytes > paid * (jpegLs ? MaxJpegLsBytesPerByte : MaxDecodedBytesPerByte))
        Fail("DICOM image size (" + std::to_string(cols) + " x " + std::to_string(rows) +
             ") larger than its frame's data (" + std::to_string(paid) + " bytes) can fill");
}

// JPEG 2000 pixel data: the first frame decoded (under the JPEG 2000 reader's bounds) into native
// samples that replace the encapsulated ones, so the image goes on as an uncompressed one. The
// decoder has already undone a colour transform (YBR_RCT, YBR_ICT), so those frames are RGB.
void DecodeJpeg2000Frame(DcmDataset& ds, E_TransferSyntax xfer, Uint16 rows, Uint16 cols, Uint16 samples,
                         Uint16 allocated) {
    const std::vector<uint8_t> stream = FirstFrameCodeStream(ds, xfer);
    if (stream.empty()) Fail("DICOM file without pixel data");
    const bool wide = allocated > 8;
    const size_t count = size_t(rows) * cols * samples;
    std::vector<Uint8> narrow;
    std::vector<Uint16> broad;
    detail::DecodeJPEG2000(stream.data(), stream.size(), [&](const opj_image& im) {
        if (im.x1 - im.x0 != cols || im.y1 - im.y0 != rows || im.numcomps != samples)
            Fail("DICOM: the JPEG 2000 frame (" + std::to_string(im.x1 - im.x0) + " x " + std::to_string(im.y1 - im.y0) +
                 ", " + std::to_string(im.numcomps) + " components) does not match the image");
        for (Uint16 c = 0; c < samples; ++c) {
            const opj_image_comp_t& comp = im.comps[c];
            if (comp.dx != 1 || comp.dy != 1 || comp.w != cols || comp.h != rows)
                Fail("unsupported DICOM JPEG 2000 layout (subsampled components)");
            if (comp.prec > (wide ? 16u : 8u))
                Fail("DICOM: the JPEG 2000 frame's " + std::to_string(comp.prec) + "-bit samples do not fit its " +
                     std::to_string(allocated) + "-bit pixels");
        }
        if (wide) broad.resize(count);
        else narrow.resize(count);
        for (Uint16 c = 0; c < samples; ++c) {
            const opj_image_comp_t& comp = im.comps[c];
            const int32_t low = comp.sgnd ? -(int32_t(1) << (comp.prec - 1)) : 0;
            const int32_t high = comp.sgnd ? (int32_t(1) << (comp.prec - 1)) - 1 : int32_t((int64_t(1) << comp.prec) - 1);
            // Two's complement in the allocated bits, as stored uncompressed.
            for (size_t i = 0, o = c; i < size_t(rows) * cols; ++i, o += samples) {
                const int32_t v = std::clamp<int32_t>(comp.data[i], low, high);
                if (wide) broad[o] = static_cast<Uint16>(v);
                else narrow[o] = static_cast<Uint8>(v);
            }
        }
    });
    const OFCondition put = wide ? ds.putAndInsertUint16Array(DCM_PixelData, broad.data(), static_cast<unsigned long>(count))
                                 : ds.putAndInsertUint8Array(DCM_PixelData, narrow.data(), static_cast<unsigned long>(count));
    if (put.bad()) detail::FailShortOfMemory();
    ds.putAndInsertUint16(DCM_BitsAllocated, wide ? 16 : 8);
    ds.putAndInsertString(DCM_NumberOfFrames, "1");
    if (samples == 3) {
        ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
        OFString photometric;
        ds.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        if (photometric == "YBR_RCT" || photometric == "YBR_ICT") ds.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        else if (photometric == "YBR_FULL_422") ds.putAndInsertString(DCM_PhotometricInterpretation, "YBR_FULL");
    }
}

// The range the stored bits cover through the modality rescale, low end first.
struct TRescaledRange {
    double low, high;
};

TRescaledRange RescaledRange(DcmDataset& ds, Uint16 allocated) {
    Uint16 bitsStored = allocated, representation = 0;
    ds.findAndGetUint16(DCM_BitsStored, bitsStored);
    ds.findAndGetUint16(DCM_PixelRepresentation, representation);
    bitsStored = std::clamp<Uint16>(bitsStored, 1, allocated);
    Float64 slope = 1, intercept = 0;
    if (ds.findAndGetFloat64(DCM_RescaleSlope, slope).bad() || slope == 0) slope = 1;
    if (ds.findAndGetFloat64(DCM_RescaleIntercept, intercept).bad()) intercept = 0;
    const double lo = representation ? -std::ldexp(1.0, bitsStored - 1) : 0.0;
    const double hi = representation ? std::ldexp(1.0, bitsStored - 1) - 1 : std::ldexp(1.0, bitsStored) - 1;
    const double a = lo * slope + intercept, b = hi * slope + intercept;
    return {std::min(a, b), std::max(a, b)};
}

// Bytes of the smallest integer that holds the range (DCMTK keeps grey values in such a type).
uint64_t BytesHolding(const TRescaledRange& range) {
    if (range.low >= 0 ? range.high <= 255 : range.low >= -128 && range.high <= 127) return 1;
    if (range.low >= 0 ? range.high <= 65535 : range.low >= -32768 && range.high <= 32767) return 2;
    if (range.low >= 0 ? range.high <= 4294967295.0 : range.low >= -2147483648.0 && range.high <= 2147483647.0) return 4;
    return 8;
}

// What showing the first frame takes, at its peak. DCMTK reads (or decompresses) the frame as
// stored, turns it into its own representation (three planes for colour, grey in the smallest
// integer holding the rescaled range) and lets the frame go; its 8-bit rendering is then copied
// into the bitmap. A JPEG 2000 frame's native samples stay in the data set while DCMTK reads its
// own copy of them (its decoding is checked by the JPEG 2000 decoder).
uint64_t FirstFrameBytes(DcmDataset& ds, Uint16 rows, Uint16 cols, Uint16 samples, Uint16 allocated, bool jpeg2000) {
    const uint64_t pixels = uint64_t(rows) * cols;
    const uint64_t frame = pixels * samples * ((allocated + 7u) / 8u);
    OFString photometric;
    ds.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    const bool grey = samples == 1 && photometric.substr(0, 10) == "MONOCHROME";
    const uint64_t own = grey ? pixels * BytesHolding(RescaledRange(ds, allocated))
                              : 3 * pixels * (allocated > 8 || samples == 1 ? 2 : 1); // palette entries are 16-bit
    const uint64_t rendered = pixels * (grey ? 1 : 3);
    const uint64_t bitmap = detail::BitmapBytes(cols, rows, grey ? ie8g : ie24RGB);
    const uint64_t kept = jpeg2000 ? frame : 0;
    return std::max(kept + frame + own, kept + own + rendered + bitmap);
}

// The bytes of the file, from an offset on, for DCMTK's reading.
class TBytesProducer : public DcmProducer {
public:
    TBytesProducer(const uint8_t* data, size_t size, size_t at) : fData(data), fSize(size), fAt(std::min(at, size)) {}
    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool eos() override { return fAt >= fSize; }
    offile_off_t avail() override { return offile_off_t(fSize - fAt); }
    offile_off_t read(void* buf, offile_off_t buflen) override {
        const size_t n = Ahead(buflen);
        std::memcpy(buf, fData + fAt, n);
        fAt += n;
        return offile_off_t(n);
    }
    offile_off_t skip(offile_off_t skiplen) override {
        const size_t n = Ahead(skiplen);
        fAt += n;
        return offile_off_t(n);
    }
    void putback(offile_off_t num) override { fAt -= std::min(fAt, size_t(std::max<offile_off_t>(num, 0))); }

private:
    size_t Ahead(offile_off_t asked) const { return std::min(fSize - fAt, size_t(std::max<offile_off_t>(asked, 0))); }
    const uint8_t* fData;
    size_t fSize, fAt;
};

struct TBytesProducerHolder {
    TBytesProducer producer;
};

// A stream of the bytes from an offset on that DCMTK can open again where a value starts (its
// factory), as it does a file's: without one it reads every value whole as its length says.
// The bytes outlive every stream and factory made of them (they are the reader's input).
class TBytesStream : private TBytesProducerHolder, public DcmInputStream {
public:
    TBytesStream(const uint8_t* data, size_t size, size_t at)
        : TBytesProducerHolder{TBytesProducer(data, size, at)}, DcmInputStream(&producer), fData(data), fSize(size),
          fStart(at) {}
    DcmInputStreamFactory* newFactory() const override;
    OFCondition installCompressionFilter(E_StreamCompression filterType) override {
        const OFCondition installed = DcmInputStream::installCompressionFilter(filterType);
        // An offset past a filter is one in the inflated bytes: such a stream is not opened again.
        if (installed.good()) fFiltered = true;
        return installed;
    }

private:
    const uint8_t* fData;
    size_t fSize, fStart;
    bool fFiltered = false;
};

class TBytesStreamFactory : public DcmInputStreamFactory {
public:
    TBytesStreamFactory(const uint8_t* data, size_t size, size_t at) : fData(data), fSize(size), fAt(at) {}
    DcmInputStream* create() const override { return new TBytesStream(fData, fSize, fAt); }
    DcmInputStreamFactory* clone() const override { return new TBytesStreamFactory(*this); }
    // DCMTK knows two kinds; this one behaves as its file's: opened again at an offset.
    DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

private:
    const uint8_t* fData;
    size_t fSize, fAt;
};

DcmInputStreamFactory* TBytesStream::newFactory() const {
    if (fFiltered) return nullptr;
    return new TBytesStreamFactory(fData, fSize, fStart + size_t(tell()));
}

} // namespace

std::unique_ptr<TIEBitmap> ReadDICOM(const uint8_t* data, size_t size) {
    SetUp();
    // Values up to this size are read at once; larger ones when used, after the checks below.
    constexpr Uint32 ReadAtOnce = 4096;
    DcmFileFormat file;
    TBytesStream stream(data, size, 0);
    // As a file is loaded: with its meta header, or a dataset alone.
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    const OFCondition read = file.read(stream, EXS_Unknown, EGL_noChange, ReadAtOnce);
    file.transferEnd();
    if (read.bad()) Fail(std::string("DICOM: ") + read.text());
    DcmDataset* ds = file.getDataset();
    if (!ds) Fail("not a DICOM file");
    DcmStack stack;
    while (file.nextObject(stack, OFTrue).good()) {
        const Uint32 length = stack.top()->getLength();
        if (length != DCM_UndefinedLength && length > size)
            Fail("DICOM element " + std::string(stack.top()->getTag().toString().c_str()) + " longer than the file");
    }
    E_TransferSyntax xfer = ds->getOriginalXfer();
    CheckTransferSyntax(file, *ds, xfer);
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
    if (xfer == EXS_RLELossless) CheckFirstRleFrame(*ds);
    const bool jpeg2000 = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
    if (!DcmXfer(xfer).isNotEncapsulated() && !jpeg2000) CheckFirstFramePaid(*ds, xfer, frameBytes, cols, rows);
    detail::CheckImageMemory(cols, rows, FirstFrameBytes(*ds, rows, cols, samples, allocated, jpeg2000), "DICOM");
    if (jpeg2000) {
        DecodeJpeg2000Frame(*ds, xfer, rows, cols, samples, allocated);
        xfer = EXS_LittleEndianExplicit;
    }
    if (DcmXfer(xfer).isNotEncapsulated()) {
        DcmElement* pixels = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels) Fail("DICOM file without pixel data");
        if (pixels->getLength() < frameBytes) Fail("truncated DICOM data");
    }

    // Only the first frame is read, or decompressed by its codec: the other frames cost nothing.
    DicomImage img(&file, xfer, CIF_UsePartialAccessToPixelData, 0, 1);
    if (img.getStatus() != EIS_Normal) Fail(std::string("DICOM: ") + DicomImage::getString(img.getStatus()));
    const unsigned long w = img.getWidth(), h = img.getHeight();
    if (w != cols || h != rows) Fail("DICOM: inconsistent image size");
    if (img.isMonochrome()) {
        if (img.getWindowCount() > 0) {
            img.setWindow(0);
        } else {
            // The full range of the stored bits, through the modality rescale. A window of width W
            // spans c - 0.5 - (W-1)/2 .. c - 0.5 + (W-1)/2.
            const TRescaledRange range = RescaledRange(*ds, allocated);
            const double width = range.high - range.low + 1;
            img.setWindow(range.low + 0.5 + (width - 1) / 2, width);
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
