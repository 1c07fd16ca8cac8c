// DICOM files written by GDCM's own writer, for the DICOM reader's tests and fuzz seeds: grey
// or RGB pixels, optional window, several frames, optionally RLE-compressed. Empty on failure.
#pragma once

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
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

inline void AddString(gdcm::DataSet& ds, uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2) value += ' ';
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(gdcm::VR::GetVRType(vr));
    de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
    ds.Replace(de);
}

inline std::vector<uint8_t> GdcmFile(const TDicom& d) {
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
    pixeldata.SetByteValue(reinterpret_cast<const char*>(d.pixels.data()), static_cast<uint32_t>(d.pixels.size()));
    im.SetDataElement(pixeldata);
    if (d.rle) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(gdcm::TransferSyntax::RLELossless);
        change.SetInput(im);
        if (!change.Change()) return {};
        writer.SetImage(change.GetOutput());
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
