// TPictorIO: files and streams to and from a view or a bitmap. The codecs decode into temporaries;
// the target changes only once a decode has fully succeeded, and a save reaches its final name only
// once every byte is written.
#include "PictorIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "IEGlobals.h"
#include "IEMappedFile.h"
#include "IEView.h"
#include "PictorIO_Internal.h"

namespace pictor {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A failure for want of memory stays one (EIEOutOfMemory), so that the command around it tells
// the user what could not be done rather than the codec's inner words.
[[noreturn]] void RaiseLoad(const std::string& name, const std::string& reason, bool shortage = false) {
    if (shortage) throw EIEOutOfMemory("Cannot load " + name + ": " + reason);
    throw EIEException("Cannot load " + name + ": " + reason);
}
[[noreturn]] void RaiseSave(const std::string& name, const std::string& reason, bool shortage = false) {
    if (shortage) throw EIEOutOfMemory("Cannot save " + name + ": " + reason);
    throw EIEException("Cannot save " + name + ": " + reason);
}

// Writes data to a fresh file beside fileName and renames it over fileName, so a failure leaves
// neither a partial file nor a damaged old one.
// The failure rtl::ReplaceFileContents reported (0: none) in a save's words.
void RaiseFileError(const std::string& fileName, int error) {
    if (error == EISDIR) RaiseSave(Quoted(fileName), "is a folder");
    if (error == EINVAL) RaiseSave(Quoted(fileName), "is not a regular file");
    if (error != 0) RaiseSave(Quoted(fileName), std::strerror(error));
}

void WriteWholeFile(const std::string& fileName, const std::vector<uint8_t>& data) {
    RaiseFileError(fileName, rtl::ReplaceFileContents(fileName, data.data(), data.size()));
}

// Formats that only the full pack shows; the view then stops treating its image as a legacy bitmap.
bool NeedsFullPack(TIEPixelFormat f) {
    return f == ie8p || f == ie16g || f == ie32f || f == ieCMYK || f == ie48RGB || f == ieCIELab;
}

// The view's document size is its bottom layer's extent: a bottom layer that does not cover the
// canvas is padded with transparent pixels to it (placed at 0, 0), so the size survives a save.
// One that reaches past the canvas keeps its own rectangle over a transparent layer of the
// canvas's size put below it, so that neither the size nor its pixels beyond the canvas are lost.
void PadBottomLayer(io::TPSDImage& psd, std::vector<std::string>& notes) {
    if (psd.layers.empty()) return;
    TIELayer& bottom = *psd.layers[0];
    const int64_t right = int64_t(bottom.PosX) + bottom.Width(), lowest = int64_t(bottom.PosY) + bottom.Height();
    if (bottom.PosX == 0 && bottom.PosY == 0 && right == psd.width && lowest == psd.height) return;
    const bool empty = !bottom.Bitmap() || bottom.Bitmap()->IsEmpty();
    if (!empty && (bottom.PosX < 0 || bottom.PosY < 0 || right > psd.width || lowest > psd.height)) {
        auto sheet = std::make_unique<TIEBitmap>(psd.width, psd.height, ie24RGB);
        sheet->AlphaChannel()->Fill(0);
        sheet->AlphaChannel()->SyncFull();
        psd.layers.insert(psd.layers.begin(), std::make_unique<TIELayer>(std::move(sheet)));
        notes.push_back("layer \"" + bottom.Name + "\": reaches past the canvas, kept whole over a transparent layer of the canvas's size");
        return;
    }
    auto padded = std::make_unique<TIEBitmap>(psd.width, psd.height, ie24RGB);
    TIEBitmap* alpha = padded->AlphaChannel();
    alpha->Fill(0);
    if (const TIEBitmap* src = bottom.Bitmap(); src && !src->IsEmpty())
        src->CopyRectTo(*padded, 0, 0, bottom.PosX, bottom.PosY, src->Width(), src->Height(), true);
    alpha->SyncFull();
    bottom.SetBitmap(std::move(padded));
    bottom.ResetDisplaySize();
    bottom.PosX = 0;
    bottom.PosY = 0;
}


// The bytes a decoded bitmap holds, its alpha included.
uint64_t HeldBytes(const TIEBitmap* bmp) {
    if (!bmp || bmp->IsEmpty()) return 0;
    uint64_t bytes = io::detail::BitmapBytes(bmp->Width(), bmp->Height(), bmp->PixelFormat());
    if (bmp->HasAlphaChannel()) bytes += io::detail::BitmapBytes(bmp->Width(), bmp->Height(), ie8g);
    return bytes;
}

} // namespace

namespace io::detail {

TDecodedFile DecodeFile(const uint8_t* p, size_t n, TIOFileType type, bool adjustOrientation, bool flattenPSD) {
    TDecodedFile d;
    switch (type) {
        case ioJP2:
        case ioJ2K: d.bitmap = io::ReadJPEG2000(p, n); break;
        case ioRAW: d.bitmap = io::ReadRAW(p, n); break;
        case ioDICOM: d.bitmap = io::ReadDICOM(p, n); break;
        case ioHDP: d.bitmap = io::ReadHDPhoto(p, n); break;
        case ioWMF: d.bitmap = io::ReadWMF(p, n); break;
        case ioAVI:
        case ioMPEG:
        case ioWMV: d.bitmap = io::ReadVideoFrame(p, n); break;
        default: return DecodeLightFile(p, n, type, adjustOrientation, flattenPSD);
    }
    return d;
}

} // namespace io::detail

TIOFileType IEExtToFileFormat(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ioUnknown;
    const std::string ext = Lower(fileName.substr(dot + 1));
    if (ext.empty()) return ioUnknown;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.ReadSupport) continue;
        const std::string list = std::string(";") + f.Suffixes + ";";
        if (list.find(";" + ext + ";") != std::string::npos) return f.FileType;
    }
    return ioUnknown;
}


TPictorIO::TPictorIO(TPictorView* view) : fView(view) {}
TPictorIO::TPictorIO(TIEBitmap* bitmap) : fBitmap(bitmap) {}
TPictorIO::~TPictorIO() = default;

TIEBitmap* TPictorIO::Target() const {
    if (fView) return fView->IEBitmap();
    return fBitmap;
}

void TPictorIO::CheckWorkingSet(int64_t width, int64_t height, uint64_t pictureBytes, TIOFileType type) const {
    if (WorkingSetBytesPerPixel <= 0) return;
    io::detail::CheckImageMemory(width, height, IEWorkingSetBytes(width, height, pictureBytes, WorkingSetBytesPerPixel),
                                 io::detail::ReaderName(type), WorkingSetAllowance < 0 ? IEPictureMemory() : WorkingSetAllowance);
}

void TPictorIO::CheckWorkingSetOf(const io::detail::TDecodedFile& d, TIOFileType type) const {
    if (d.isPSD) {
        uint64_t held = HeldBytes(d.psd.merged.get());
        for (const auto& l : d.psd.layers) held += HeldBytes(l->Bitmap());
        CheckWorkingSet(d.psd.width, d.psd.height, held, type);
    } else if (d.bitmap) {
        CheckWorkingSet(d.bitmap->Width(), d.bitmap->Height(), HeldBytes(d.bitmap.get()), type);
    }
}

io::detail::TDecodedFile TPictorIO::DecodeOnce(std::span<const uint8_t> data, TIOFileType type, bool tryContent,
                                               const TMappedFile* file, bool programFile,
                                               io::detail::THelperFileTold& told) const {
    if (!programFile && io::detail::HelperDecoding()) {
        // Every file a user hands in is read in the decoding helper, its content told there too;
        // the program checks the working set again from the result's checked figures.
        io::detail::THelperFileCall call;
        call.type = type;
        call.tryContent = tryContent;
        call.adjustOrientation = JPEG_EnableAdjustOrientation;
        call.flattenPSD = !fView;
        call.workingSetBytesPerPixel = WorkingSetBytesPerPixel;
        call.workingSetAllowance = WorkingSetAllowance;
        io::detail::TDecodedFile d =
            io::detail::DecodeFileInHelper(call, data.data(), data.size(), file ? file->Descriptor() : -1, &told);
        CheckWorkingSetOf(d, told.read);
        return d;
    }
    told.content = tryContent || type == ioUnknown ? IEFindFormatFromContent(data.data(), data.size()) : ioUnknown;
    if (type == ioUnknown) type = told.content;
    if (type == ioUnknown) io::detail::Fail("unknown file format");
    told.read = type;
    // A picture the program could not work on is refused from its header, before it is decoded.
    const std::optional<io::TPictureHeader> header =
        WorkingSetBytesPerPixel > 0 ? io::ProbeHeader(data.data(), data.size(), type) : std::nullopt;
    if (header) CheckWorkingSet(header->width, header->height, header->bytes, type);
    io::detail::TDecodedFile d =
        io::detail::DecodeFile(data.data(), data.size(), type, JPEG_EnableAdjustOrientation, !fView);
    // No header said the size: judged now, before the target is touched; the decoded picture
    // goes with the refusal.
    if (!header) CheckWorkingSetOf(d, type);
    return d;
}

void TPictorIO::LoadBytes(std::span<const uint8_t> data, TIOFileType type, bool tryContent, const std::string& name,
                          const TMappedFile* file, bool programFile) {
    if (data.empty()) RaiseLoad(name, "empty file");
    if (type == ioUnknown && !tryContent) RaiseLoad(name, "unknown file format");
    if (!fView && !fBitmap) RaiseLoad(name, "no view or bitmap attached");

    // The named type's reader first; when it refuses the file and the content names another
    // format, the content's.
    std::string reason;
    bool shortage = false;
    io::detail::THelperFileTold told;
    io::detail::TDecodedFile d = io::detail::WithReason(
        [&] { return DecodeOnce(data, type, tryContent, file, programFile, told); }, reason, &shortage);
    // A file cut short under its mapping reads as zeros past its new end: whatever the reader made
    // of it, or refused it for, it is refused as damaged, before the target changes.
    if (file && file->Damaged()) RaiseLoad(name, TMappedFile::DamagedReason);
    if (!reason.empty()) {
        if (type == ioUnknown || !tryContent || told.content == ioUnknown || told.content == type)
            RaiseLoad(name, reason, shortage);
        reason.clear();
        shortage = false;
        d = io::detail::WithReason([&] { return DecodeOnce(data, told.content, false, file, programFile, told); }, reason,
                                   &shortage);
        if (file && file->Damaged()) RaiseLoad(name, TMappedFile::DamagedReason);
        if (!reason.empty()) RaiseLoad(name, reason, shortage);
    }
    std::vector<std::string> notes = std::move(d.psd.notes);

    TIELayer* layer = nullptr;
    if (fView && !d.isPSD) {
        layer = fView->CurrentLayer();
        if (!layer) RaiseLoad(name, "the view has no current layer");
    }
    try {
        if (fView) {
            bool fullPack = false;
            if (d.isPSD) {
                PadBottomLayer(d.psd, notes);
                std::vector<std::unique_ptr<TIELayer>> layers = std::move(d.psd.layers);
                if (layers.empty()) layers.push_back(std::make_unique<TIELayer>(std::move(d.psd.merged)));
                for (auto& l : layers)
                    if (l->Bitmap() && NeedsFullPack(l->Bitmap()->PixelFormat())) fullPack = true;
                // The top layer becomes current, as when the layers are added one by one.
                const int current = static_cast<int>(layers.size()) - 1;
                fView->LayersReplace(std::move(layers), current);
            } else {
                fullPack = NeedsFullPack(d.bitmap->PixelFormat());
                layer->SetBitmap(std::move(d.bitmap));
            }
            if (fullPack) fView->LegacyBitmap = false;
            fView->Deselect();
            fView->Update();
            fView->ImageChange();
        } else {
            std::unique_ptr<TIEBitmap> result;
            if (d.isPSD) {
                const TIELayer* only = d.psd.layers.size() == 1 ? d.psd.layers[0].get() : nullptr;
                if (only && only->Visible && only->Opacity == 1.0 && only->PosX == 0 && only->PosY == 0 &&
                    only->Width() == d.psd.width && only->Height() == d.psd.height) {
                    // One plain layer is the image itself; compositing would lose the colour
                    // under fully transparent pixels.
                    result = d.psd.layers[0]->ReleaseBitmap();
                } else if (!d.psd.layers.empty()) {
                    std::vector<const TIELayer*> layers;
                    for (auto& l : d.psd.layers) layers.push_back(l.get());
                    result = io::FlattenLayers(layers, d.psd.width, d.psd.height);
                    io::detail::AttachAlphaIfTransparent(*result, result->DetachAlphaChannel());
                } else {
                    result = std::move(d.psd.merged);
                }
            } else {
                result = std::move(d.bitmap);
            }
            // The decoded image is moved in, not copied: the target never holds a second image
            // beside it. Nothing here allocates, so a failure before this leaves it as it was.
            std::unique_ptr<TIEBitmap> alpha = result->HasAlphaChannel() ? result->DetachAlphaChannel() : nullptr;
            fBitmap->TakeImage(*result);
            if (alpha) fBitmap->ReplaceAlphaChannel(std::move(alpha));
            else fBitmap->RemoveAlphaChannel();
        }
        LoadNotes = std::move(notes);
    } catch (const rtl::Exception& e) {
        RaiseLoad(name, e.Message(), IEIsOutOfMemory(e));
    } catch (const std::bad_alloc&) {
        RaiseLoad(name, "not enough memory", true);
    }
}

std::vector<uint8_t> TPictorIO::SaveBytes(TIOFileType type, const std::string& name, io::TPnmKind pnmKind) {
    if (type == ioUnknown) RaiseSave(name, "unknown file format");
    std::string reason;
    bool shortage = false;
    std::vector<uint8_t> bytes = io::detail::WithReason(
        [&]() -> std::vector<uint8_t> {
            if (type == ioPSD) {
                std::vector<const TIELayer*> layers;
                std::unique_ptr<TIELayer> own;
                int width = 0, height = 0;
                if (fView) {
                    for (int i = 0; i < fView->LayersCount(); ++i) layers.push_back(fView->Layers(i));
                    // The canvas is the background layer's extent; when that is empty, every layer's.
                    int64_t w = 0, h = 0;
                    if (!layers.empty()) {
                        w = int64_t(layers[0]->PosX) + layers[0]->Width();
                        h = int64_t(layers[0]->PosY) + layers[0]->Height();
                    }
                    if (w <= 0 || h <= 0 || layers[0]->Width() == 0 || layers[0]->Height() == 0) {
                        w = h = 0;
                        for (const TIELayer* l : layers) {
                            w = std::max(w, int64_t(l->PosX) + l->Width());
                            h = std::max(h, int64_t(l->PosY) + l->Height());
                        }
                    }
                    if (w <= 0 || h <= 0) io::detail::Fail("empty image");
                    width = static_cast<int>(std::min<int64_t>(w, io::PSDMaxSide + 1));
                    height = static_cast<int>(std::min<int64_t>(h, io::PSDMaxSide + 1));
                } else {
                    if (!fBitmap || fBitmap->IsEmpty()) io::detail::Fail("empty image");
                    auto copy = std::make_unique<TIEBitmap>();
                    copy->Assign(*fBitmap);
                    own = std::make_unique<TIELayer>(std::move(copy));
                    layers.push_back(own.get());
                    width = fBitmap->Width();
                    height = fBitmap->Height();
                }
                // Refused before the merged image is made for a canvas PSD cannot hold.
                if (width > io::PSDMaxSide || height > io::PSDMaxSide)
                    io::detail::Fail("image too large for PSD (at most 30000 pixels a side)");
                std::unique_ptr<TIEBitmap> merged = io::FlattenLayers(layers, width, height);
                return io::WritePSD(layers, width, height, *merged);
            }
            const TIEBitmap* bmp = Target();
            if (!bmp) io::detail::Fail("the current layer holds no bitmap");
            if (bmp->IsEmpty()) io::detail::Fail("empty image");
            switch (type) {
                case ioJPEG: return io::WriteJPEG(*bmp, JPEG_Quality);
                case ioPNG: return io::WritePNG(*bmp, PNG_Compression);
                case ioTIFF: return io::WriteTIFF(*bmp, TIFF_Compression);
                case ioBMP: return io::WriteBMP(*bmp);
                case ioPXM: return io::WritePNM(*bmp, pnmKind);
                case ioTGA: return io::WriteTGA(*bmp, TGA_Compressed != 0);
                case ioPCX: return io::WritePCX(*bmp);
                case ioDCX: return io::WriteDCX(*bmp);
                case ioWBMP: return io::WriteWBMP(*bmp);
                case ioBMPOS2: return io::WriteBMPCore(*bmp);
                case ioGIF: return io::WriteGIF(*bmp, GIF_Dithering);
                case ioJP2: return io::WriteJPEG2000(*bmp, false, J2000_Lossless, J2000_Rate);
                case ioJ2K: return io::WriteJPEG2000(*bmp, true, J2000_Lossless, J2000_Rate);
                default: break;
            }
            for (const TIEFileFormatInfo& f : IEFileFormats())
                if (f.FileType == type) io::detail::Fail("the format " + std::string(f.FullName) + " cannot be saved");
            io::detail::Fail("unknown file format");
        },
        reason, &shortage);
    if (!reason.empty()) RaiseSave(name, reason, shortage);
    return bytes;
}

void TPictorIO::LoadFile(const std::string& fileName, TIOFileType type, bool tryContent, bool programFile) {
    const std::string name = Quoted(fileName);
    std::unique_ptr<TMappedFile> file;
    try {
        file = std::make_unique<TMappedFile>(fileName);
    } catch (const EIEException& e) {
        RaiseLoad(name, e.Message());
    } catch (const std::bad_alloc&) {
        RaiseLoad(name, "not enough memory", true);
    }
    LoadBytes(file->Bytes(), type, tryContent, name, file.get(), programFile);
}

void TPictorIO::SaveFile(const std::string& fileName, TIOFileType type) {
    // A portable map named .ppm, .pgm or .pbm is written as that kind.
    io::TPnmKind pnmKind = io::TPnmKind::Any;
    const size_t dot = fileName.find_last_of("./");
    if (type == ioPXM && dot != std::string::npos && fileName[dot] == '.') {
        const std::string ext = Lower(fileName.substr(dot + 1));
        if (ext == "ppm") pnmKind = io::TPnmKind::Pixmap;
        else if (ext == "pgm") pnmKind = io::TPnmKind::Greymap;
        else if (ext == "pbm") pnmKind = io::TPnmKind::Bitmap;
    }
    const std::vector<uint8_t> data = SaveBytes(type, Quoted(fileName), pnmKind);
    WriteWholeFile(fileName, data);
}

void TPictorIO::LoadFromFile(const std::string& fileName, bool tryContent) {
    LoadFile(fileName, IEExtToFileFormat(fileName), tryContent, false);
}
void TPictorIO::LoadFromFileAuto(const std::string& fileName) { LoadFile(fileName, ioUnknown, true, false); }
void TPictorIO::LoadFromFileJpeg(const std::string& fileName) { LoadFile(fileName, ioJPEG, false, false); }
void TPictorIO::LoadFromFilePNG(const std::string& fileName) { LoadFile(fileName, ioPNG, false, false); }
void TPictorIO::LoadFromFileTIFF(const std::string& fileName) { LoadFile(fileName, ioTIFF, false, false); }
void TPictorIO::LoadFromFileBMP(const std::string& fileName) { LoadFile(fileName, ioBMP, false, false); }
void TPictorIO::LoadFromFilePXM(const std::string& fileName) { LoadFile(fileName, ioPXM, false, false); }
void TPictorIO::LoadFromFilePSD(const std::string& fileName) { LoadFile(fileName, ioPSD, false, false); }
void TPictorIO::LoadFromProgramFile(const std::string& fileName, TIOFileType type) {
    LoadFile(fileName, type == ioUnknown ? IEExtToFileFormat(fileName) : type, false, true);
}

TIOFileType TPictorIO::SaveType(const std::string& fileName, int fileType) {
    TIOFileType type = ioUnknown;
    if (fileType == 0) {
        type = IEExtToFileFormat(fileName);
        // The writer makes PSD documents only: under a .psb name other programs would take the
        // file for a large document and misread it.
        const size_t dot = fileName.find_last_of("./");
        if (type == ioPSD && fileName[dot] == '.' && Lower(fileName.substr(dot + 1)) == "psb")
            RaiseSave(Quoted(fileName), "large documents (PSB) cannot be saved");
    }
    else
        for (const TIEFileFormatInfo& f : IEFileFormats())
            if (f.FileType == fileType) type = f.FileType;
    return type;
}

void TPictorIO::SaveToFile(const std::string& fileName, int fileType) { SaveFile(fileName, SaveType(fileName, fileType)); }

void TPictorIO::CopyOptionsTo(TPictorIO& io) const {
    io.JPEG_Quality = JPEG_Quality;
    io.PNG_Compression = PNG_Compression;
    io.TIFF_Compression = TIFF_Compression;
    io.TGA_Compressed = TGA_Compressed;
    io.GIF_Dithering = GIF_Dithering;
    io.J2000_Lossless = J2000_Lossless;
    io.J2000_Rate = J2000_Rate;
}

namespace {

// Raised by TViewBands when a picture written as opaque turns out to carry transparency.
struct TFoundTransparency {};

// The view's composite a band of rows at a time (TPictorView::FlattenRows). Checking, it raises
// TFoundTransparency at the first band with a pixel below full alpha.
class TViewBands : public io::detail::TBandSource {
public:
    TViewBands(const TPictorView& view, bool checkOpaque) : fView(view), fCheck(checkOpaque) {
        const TIELayer& base = *view.Layers(0);
        fWidth = base.Width();
        fHeight = base.Height();
        // Bands of about 16 MB of composite (colour and alpha).
        fRows = static_cast<int>(std::clamp<int64_t>((int64_t(16) << 20) / std::max(1, fWidth * 4), 2, std::max(2, fHeight)));
    }
    int Width() const override { return fWidth; }
    int Height() const override { return fHeight; }
    int BandRows() const override { return fRows; }
    const TIEBitmap& Band(int first, int count) override {
        fView.FlattenRows(true, first, count, fBand);
        if (fCheck && io::detail::CarriesTransparency(fBand)) throw TFoundTransparency();
        return fBand;
    }

private:
    const TPictorView& fView;
    bool fCheck;
    int fWidth = 0, fHeight = 0, fRows = 0;
    TIEBitmap fBand;
};

} // namespace

void TPictorIO::SaveFlattenedToFile(const std::string& fileName, int fileType) {
    const std::string name = Quoted(fileName);
    if (!fView) RaiseSave(name, "no view attached");
    const TIOFileType type = SaveType(fileName, fileType);
    if (type != ioPNG && type != ioJPEG && type != ioTIFF) {
        std::unique_ptr<TIEBitmap> flat;
        std::string reason;
        bool shortage = false;
        io::detail::WithReason([&] { flat = fView->Flatten(true); }, reason, &shortage);
        if (!reason.empty()) RaiseSave(name, reason, shortage);
        TPictorIO io(flat.get());
        CopyOptionsTo(io);
        io.SaveFile(fileName, type);
        return;
    }
    if (fView->Layers(0)->Width() <= 0 || fView->Layers(0)->Height() <= 0) RaiseSave(name, "empty image");
    // Written as opaque first, which a photo is; a picture found to carry transparency on the way
    // is written again with its alpha, as the writers of a whole bitmap decide.
    for (bool withAlpha : {false, true}) {
        std::string reason;
        bool shortage = false;
        int error = 0;
        try {
            io::detail::WithReason(
                [&] {
                    error = rtl::ReplaceFileContentsWith(fileName, [&](int fd) {
                        io::detail::TFileSink sink(fd);
                        TViewBands bands(*fView, !withAlpha && type != ioJPEG);
                        if (type == ioPNG) io::detail::WritePNGBands(bands, withAlpha, PNG_Compression, sink);
                        else if (type == ioJPEG) io::detail::WriteJPEGBands(bands, JPEG_Quality, sink);
                        else io::detail::WriteTIFFBands(bands, withAlpha, TIFF_Compression, sink);
                        return 0;
                    });
                },
                reason, &shortage);
        } catch (const TFoundTransparency&) {
            continue;
        }
        if (!reason.empty()) RaiseSave(name, reason, shortage);
        RaiseFileError(fileName, error);
        return;
    }
}
void TPictorIO::SaveToFileJpeg(const std::string& fileName) { SaveFile(fileName, ioJPEG); }
void TPictorIO::SaveToFilePNG(const std::string& fileName) { SaveFile(fileName, ioPNG); }
void TPictorIO::SaveToFileTIFF(const std::string& fileName) { SaveFile(fileName, ioTIFF); }
void TPictorIO::SaveToFileBMP(const std::string& fileName) { SaveFile(fileName, ioBMP); }
void TPictorIO::SaveToFilePXM(const std::string& fileName) { SaveFile(fileName, ioPXM); }
void TPictorIO::SaveToFilePSD(const std::string& fileName) { SaveFile(fileName, ioPSD); }

void TPictorIO::LoadFromStream(rtl::TStream& stream, TIOFileType type) {
    const std::string name = "from stream";
    std::vector<uint8_t> data;
    try {
        const int64_t pos = stream.Position();
        const int64_t size = stream.Size();
        if (size > pos) {
            data.resize(static_cast<size_t>(size - pos));
            stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
        }
    } catch (const rtl::Exception& e) {
        RaiseLoad(name, e.Message());
    } catch (const std::bad_alloc&) {
        RaiseLoad(name, "not enough memory", true);
    }
    LoadBytes(data, type, type == ioUnknown, name);
}

void TPictorIO::SaveToStream(rtl::TStream& stream, TIOFileType type) {
    const std::string name = "to stream";
    const std::vector<uint8_t> data = SaveBytes(type, name);
    try {
        stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    } catch (const rtl::Exception& e) {
        RaiseSave(name, e.Message());
    }
}

} // namespace pictor
