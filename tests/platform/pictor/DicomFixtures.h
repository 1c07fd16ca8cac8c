// DICOM files written by GDCM's own writer, for the DICOM reader's tests and fuzz seeds: grey
// or RGB pixels, optional window, several frames, optionally RLE-, JPEG-, JPEG-LS- or JPEG
// 2000-compressed (by GDCM's own codecs), a frame optionally split over several fragments. Empty
// on failure.
#pragma once

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageFragmentSplitter.h>
#include <gdcmImageWriter.h>
#include <gdcmJPEG2000Codec.h>
#include <gdcmJPEGCodec.h>
#include <gdcmTrace.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace dicomfixture {

struct TDicom {
    int w = 0, h = 0, frames = 1;
    gdcm::PixelFormat::ScalarType scalar = gdcm::PixelFormat::UINT8;
    int bitsStored = 8;
    int samples = 1;
    gdcm::PhotometricInterpretation::PIType pi = gdcm::PhotometricInterpretation::MONOCHROME2;
    std::string window; // "centres|widths" (several values split by backslashes), or empty
    bool rle = false;
    std::vector<uint8_t> pixels; // every frame, little-endian samples
};

// Other encapsulated pixel data than RLE.
struct TEncapsulation {
    // JPEG 2000 by GDCM's codec: 0 none, 90 (lossless only) or 91 (the transfer syntax's last
    // part), reversible (lossless) unless lossy is set.
    int jpeg2000 = 0;
    bool lossy = false;
    // Or compressed by GDCM's JPEG codec under this JPEG transfer syntax, a fragment a frame (lossy
    // under the lossy syntaxes).
    gdcm::TransferSyntax::TSType codec = gdcm::TransferSyntax::TS_END;
    unsigned fragmentMax = 0; // when not 0, the compressed frame is split into fragments of this size
    // Or pixel data given as is (when fragments is not empty, in place of TDicom's pixels): its
    // transfer syntax, the basic offset table's entries and the fragments.
    gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::JPEG2000Lossless;
    std::vector<uint32_t> offsetTable;
    std::vector<std::vector<uint8_t>> fragments;
    // A private OB element of this many zero bytes beside the pixel data, when not 0.
    uint32_t privateZeros = 0;
};

inline void AddString(gdcm::DataSet& ds, uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2) value += ' ';
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(gdcm::VR::GetVRType(vr));
    de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
    ds.Replace(de);
}

inline std::vector<uint8_t> GdcmFile(const TDicom& d, const TEncapsulation& e = {}) {
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    gdcm::ImageWriter writer;
    gdcm::Image& im = writer.GetImage();
    im.SetNumberOfDimensions(d.frames > 1 ? 3 : 2);
    im.SetDimension(0, static_cast<unsigned>(d.w));
    im.SetDimension(1, static_cast<unsigned>(d.h));
    if (d.frames > 1) im.SetDimension(2, static_cast<unsigned>(d.frames));
    gdcm::PixelFormat pf(d.scalar);
    pf.SetSamplesPerPixel(static_cast<uint16_t>(d.samples));
    pf.SetBitsStored(static_cast<uint16_t>(d.bitsStored));
    pf.SetHighBit(static_cast<uint16_t>(d.bitsStored - 1));
    im.SetPixelFormat(pf);
    im.SetPhotometricInterpretation(d.pi);
    im.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement pixeldata(gdcm::Tag(0x7fe0, 0x0010));
    if (e.fragments.empty()) {
        pixeldata.SetByteValue(reinterpret_cast<const char*>(d.pixels.data()), static_cast<uint32_t>(d.pixels.size()));
    } else {
        gdcm::SmartPointer<gdcm::SequenceOfFragments> sequence = new gdcm::SequenceOfFragments;
        std::vector<char> table;
        for (uint32_t v : e.offsetTable)
            for (int i = 0; i < 4; ++i) table.push_back(static_cast<char>(v >> (8 * i)));
        sequence->GetTable().SetByteValue(table.data(), static_cast<uint32_t>(table.size()));
        for (const auto& bytes : e.fragments) {
            gdcm::Fragment fragment;
            fragment.SetByteValue(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
            sequence->AddFragment(fragment);
        }
        pixeldata.SetVR(gdcm::VR::OB);
        pixeldata.SetValue(*sequence);
        im.SetTransferSyntax(e.syntax);
    }
    im.SetDataElement(pixeldata);
    gdcm::JPEG2000Codec j2k;
    gdcm::JPEGCodec jpeg;
    gdcm::ImageChangeTransferSyntax change;
    if (d.rle || e.jpeg2000 || e.codec != gdcm::TransferSyntax::TS_END) {
        if (d.rle) {
            change.SetTransferSyntax(gdcm::TransferSyntax::RLELossless);
        } else if (e.codec != gdcm::TransferSyntax::TS_END) {
            const gdcm::TransferSyntax syntax(e.codec);
            change.SetTransferSyntax(syntax);
            jpeg.SetLossless(!syntax.IsLossy());
            if (syntax.IsLossy()) jpeg.SetQuality(80);
            change.SetUserCodec(&jpeg);
        } else {
            change.SetTransferSyntax(e.jpeg2000 == 90 ? gdcm::TransferSyntax::JPEG2000Lossless
                                                      : gdcm::TransferSyntax::JPEG2000);
            j2k.SetReversible(!e.lossy);
            if (e.lossy) j2k.SetRate(0, 8);
            change.SetUserCodec(&j2k);
        }
        change.SetInput(im);
        if (!change.Change()) return {};
        writer.SetImage(change.GetOutput());
    }
    gdcm::ImageFragmentSplitter splitter;
    if (e.fragmentMax) {
        splitter.SetInput(writer.GetImage());
        splitter.SetFragmentSizeMax(e.fragmentMax);
        if (!splitter.Split()) return {};
        writer.SetImage(splitter.GetOutput());
    }
    gdcm::DataSet& ds = writer.GetFile().GetDataSet();
    if (e.privateZeros) {
        AddString(ds, 0x0009, 0x0010, "LO", "PADDING");
        const std::vector<char> zeros(e.privateZeros, 0);
        gdcm::DataElement padding(gdcm::Tag(0x0009, 0x1010));
        padding.SetVR(gdcm::VR::OB);
        padding.SetByteValue(zeros.data(), e.privateZeros);
        ds.Replace(padding);
    }
    if (!d.window.empty()) {
        const size_t cut = d.window.find('|');
        AddString(ds, 0x0028, 0x1050, "DS", d.window.substr(0, cut));
        AddString(ds, 0x0028, 0x1051, "DS", d.window.substr(cut + 1));
    }
    std::ostringstream out;
    writer.SetStream(out);
    if (!writer.Write()) return {};
    const std::string s = out.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A file's pixel data re-encoded by DCMTK's JPEG-LS encoder, lossless or near-lossless (what its
// dcmcjpls writes: a fragment a frame). GDCM's JPEG-LS codec cannot run beside the reader, whose
// DCMTK brings a CharLS of its own under the same names. Empty on failure.
inline std::vector<uint8_t> DcmtkJpegLs(const std::vector<uint8_t>& file, bool nearLossless) {
    static const bool registered = [] {
        DJLSEncoderRegistration::registerCodecs();
        return true;
    }();
    (void)registered;
    DcmInputBufferStream in;
    in.setBuffer(file.data(), offile_off_t(file.size()));
    in.setEos();
    DcmFileFormat ff;
    ff.transferInit();
    OFCondition status = ff.read(in, EXS_Unknown);
    ff.transferEnd();
    const E_TransferSyntax syntax = nearLossless ? EXS_JPEGLSLossy : EXS_JPEGLSLossless;
    const DJLSRepresentationParameter parameter(nearLossless ? 2 : 0, !nearLossless);
    if (status.bad() || ff.getDataset()->chooseRepresentation(syntax, &parameter).bad() ||
        !ff.getDataset()->canWriteXfer(syntax))
        return {};
    std::vector<uint8_t> out;
    std::vector<char> chunk(1 << 16);
    DcmOutputBufferStream stream(chunk.data(), offile_off_t(chunk.size()));
    ff.transferInit();
    do {
        status = ff.write(stream, syntax, EET_ExplicitLength, nullptr);
        void* bytes = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(bytes, length);
        out.insert(out.end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + length);
    } while (status == EC_StreamNotifyClient);
    ff.transferEnd();
    if (status.bad()) return {};
    return out;
}

// One RLE frame of w x h pixels whose every pixel is the same: segment i holds byte i of each
// pixel (the most significant byte of a sample first, then the next sample's), each row coded on
// its own as runs of up to 128 bytes.
inline std::vector<uint8_t> FlatRleFrame(int w, int h, const std::vector<uint8_t>& pixelBytes) {
    std::vector<uint8_t> row;
    for (int left = w; left > 0; left -= 128) {
        const int run = left < 128 ? left : 128;
        row.push_back(uint8_t(1 - run)); // a repeat count of run
        row.push_back(0);
    }
    std::vector<uint8_t> frame(64, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) frame[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(0, uint32_t(pixelBytes.size()));
    for (size_t segment = 0; segment < pixelBytes.size(); ++segment) {
        put32(4 + 4 * segment, uint32_t(frame.size()));
        for (size_t i = 1; i < row.size(); i += 2) row[i] = pixelBytes[segment];
        for (int y = 0; y < h; ++y) frame.insert(frame.end(), row.begin(), row.end());
    }
    return frame;
}

// The fragments of a file's encapsulated pixel data, in order (the offset table left out); empty
// when it has none.
inline std::vector<std::vector<uint8_t>> Fragments(const std::vector<uint8_t>& file) {
    const uint8_t pixelTag[4] = {0xE0, 0x7F, 0x10, 0x00}, itemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
    const auto u32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
    };
    std::vector<std::vector<uint8_t>> out;
    auto at = std::search(file.begin(), file.end(), pixelTag, pixelTag + 4);
    if (at == file.end() || file.end() - at < 12) return out;
    size_t pos = size_t(at - file.begin()) + 12; // tag, VR, reserved, undefined length
    for (bool table = true; pos + 8 <= file.size() && std::equal(itemTag, itemTag + 4, file.begin() + ptrdiff_t(pos));
         table = false) {
        const uint32_t length = u32(pos + 4);
        if (length > file.size() - pos - 8) break;
        if (!table) out.emplace_back(file.begin() + ptrdiff_t(pos + 8), file.begin() + ptrdiff_t(pos + 8 + length));
        pos += 8 + length;
    }
    return out;
}

} // namespace dicomfixture
