// DICOM files written by GDCM's own writer, for the DICOM reader's tests and fuzz seeds: grey
// or RGB pixels, optional window, several frames, optionally RLE- or JPEG 2000-compressed (by
// GDCM's own codecs), a frame optionally split over several fragments. Empty on failure.
#pragma once

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageFragmentSplitter.h>
#include <gdcmImageWriter.h>
#include <gdcmJPEG2000Codec.h>
#include <gdcmTrace.h>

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
    unsigned fragmentMax = 0; // when not 0, the compressed frame is split into fragments of this size
    // Or pixel data given as is (when fragments is not empty, in place of TDicom's pixels): its
    // transfer syntax, the basic offset table's entries and the fragments.
    gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::JPEG2000Lossless;
    std::vector<uint32_t> offsetTable;
    std::vector<std::vector<uint8_t>> fragments;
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
    gdcm::ImageChangeTransferSyntax change;
    if (d.rle || e.jpeg2000) {
        if (d.rle) {
            change.SetTransferSyntax(gdcm::TransferSyntax::RLELossless);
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

} // namespace dicomfixture
