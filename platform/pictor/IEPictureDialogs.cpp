/*
 * Builds the pack's open and save dialog filters from the format table, maps a save dialog's
 * chosen entry back to a file type, and keeps the "Advanced" option rows that read and write
 * TPictorIO fields through member pointers. Previews shrink a picture and blend any alpha over a
 * chessboard. The dialogs hand themselves to a registered backend when one is set. SaveFileType
 * only maps entries while the dialog's Filter is still exactly IESaveDialogFilter(), and
 * ApplyOptions must run on the TPictorIO before it saves.
 */
#include "IEPictureDialogs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <vector>

#include "IEMView.h"
#include "IEView.h"
#include "PictorIO.h"

namespace pictor {

namespace {

// "jpg;jpeg" -> "*.jpg;*.jpeg"
std::string Patterns(const std::string& suffixes) {
    // The appended ";" flushes the last suffix, and empty pieces are skipped, so "jpg;;jpeg" gives
    // "*.jpg;*.jpeg" and "" gives "".
    std::string out, cur;
    for (char c : suffixes + ";") {
        if (c == ';') {
            if (!cur.empty()) out += (out.empty() ? "*." : ";*.") + cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

} // namespace

std::string IEOpenDialogFilter() {
    std::string all, entries;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.ReadSupport) continue;
        const std::string p = Patterns(f.Suffixes);
        all += (all.empty() ? "" : ";") + p;
        entries += std::string("|") + f.FullName + " (" + p + ")|" + p;
    }
    // Entry 1 is every readable pattern together and entry 2 is "*.*", so per-format entries start
    // at filter index 3.
    return "File grafici comuni (" + all + ")|" + all + "|Tutti (*.*)|*.*" + entries;
}

std::string IESaveDialogFilter() {
    std::string out;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.WriteSupport) continue;
        // A format is saved under its first suffix.
        const std::string suffixes = f.Suffixes;
        // With no ';', find returns npos and substr keeps the whole string: "tif;tiff" and "tif"
        // both give "tif", written as "(TIF)|*.tif".
        const std::string first = suffixes.substr(0, suffixes.find(';'));
        std::string upper = first;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += (out.empty() ? "" : "|") + std::string(f.FullName) + " (" + upper + ")|" + Patterns(first);
    }
    return out;
}

// ---- Format options ----

int TIEFormatOption::Get(const TPictorIO& io) const {
    // int fields come back unclamped; a double fraction becomes rounded per cent clamped to
    // Min..Max, e.g. 0.25 gives 25.
    if (const auto* whole = std::get_if<int TPictorIO::*>(&Field)) return io.**whole;
    if (const auto* on = std::get_if<bool TPictorIO::*>(&Field)) return io.**on ? 1 : 0;
    const double fraction = io.*std::get<double TPictorIO::*>(Field);
    return static_cast<int>(std::clamp(std::nearbyint(fraction * 100.0), double(Min), double(Max)));
}

void TIEFormatOption::Set(TPictorIO& io, int value) const {
    // Clamping comes first, so a switch stores true for any value from 1 up, and per cent 40 is
    // stored as 0.4.
    value = std::clamp(value, Min, Max);
    if (const auto* whole = std::get_if<int TPictorIO::*>(&Field)) io.**whole = value;
    else if (const auto* on = std::get_if<bool TPictorIO::*>(&Field)) io.**on = value != 0;
    else io.*std::get<double TPictorIO::*>(Field) = value / 100.0;
}

int TIEFormatOption::Default() const {
    // A TPictorIO made for no bitmap holds only the fields' initial values, so each call reads the
    // pack default afresh.
    const TPictorIO fresh(static_cast<TIEBitmap*>(nullptr));
    return Get(fresh);
}

const std::vector<TIEFormatOption>& IEFormatOptions() {
    // One row per setting; a format with settings of its own adds its rows here.
    static const std::vector<TIEFormatOption> rows = {
        {ioJPEG, "JPEG_Quality", "Quality", 1, 100, {}, &TPictorIO::JPEG_Quality},
        {ioPNG, "PNG_Compression", "Compression level", 0, 9, {}, &TPictorIO::PNG_Compression},
        {ioTIFF, "TIFF_Compression", "Compression", ioTIFF_UNCOMPRESSED, ioTIFF_DEFLATE,
         {"None", "LZW", "PackBits", "Deflate (ZIP)"}, &TPictorIO::TIFF_Compression},
        {ioTGA, "TGA_Compressed", "Compression", 0, 1, {"None", "RLE"}, &TPictorIO::TGA_Compressed},
        {ioGIF, "GIF_Dithering", "Dithering", 0, 1, {"None", "Error diffusion"}, &TPictorIO::GIF_Dithering},
        // The rate is the code stream's share of the uncompressed size; 100 % writes losslessly.
        {ioJP2, "J2000_Lossless", "Lossless", 0, 1, {"No", "Yes"}, &TPictorIO::J2000_Lossless},
        {ioJP2, "J2000_Rate", "Rate (% of uncompressed size)", 1, 100, {}, &TPictorIO::J2000_Rate},
        {ioJ2K, "J2000_Lossless", "Lossless", 0, 1, {"No", "Yes"}, &TPictorIO::J2000_Lossless},
        {ioJ2K, "J2000_Rate", "Rate (% of uncompressed size)", 1, 100, {}, &TPictorIO::J2000_Rate},
    };
    // Built once on first call and never changed, so the pointers IEFormatOptionsOf returns stay
    // valid for the whole run.
    return rows;
}

std::vector<const TIEFormatOption*> IEFormatOptionsOf(TIOFileType type) {
    std::vector<const TIEFormatOption*> out;
    // Table order is kept, which is the order the rows are shown in.
    for (const TIEFormatOption& o : IEFormatOptions())
        if (o.FileType == type) out.push_back(&o);
    return out;
}

std::string IEFormatOptionsTitle(TIOFileType type) {
    for (const TIEFileFormatInfo& f : IEFileFormats())
        if (f.FileType == type && f.WriteSupport) {
            const std::string suffixes = f.Suffixes;
            std::string name = suffixes.substr(0, suffixes.find(';'));
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return name + " Options";
        }
    return "Options";
}

// ---- Preview ----

void IEPreviewPicture(const TIEBitmap& source, int width, int height, rtl::TBitmap& out) {
    // Set before any exit, so even an empty result is pf24bit.
    out.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    const std::unique_ptr<TIEBitmap> thumb = IEMakeThumbnail(source, width, height);
    if (!thumb) {
        out.SetSize(0, 0);
        return;
    }
    thumb->CopyToTBitmap(out);
    if (!source.HasAlphaChannel()) return;
    // The alpha channel reduced by the same sampling, its grey the alpha.
    const std::unique_ptr<TIEBitmap> alpha =
        IEMakeThumbnail(*const_cast<TIEBitmap&>(source).AlphaChannel(), thumb->Width(), thumb->Height());
    if (!alpha) return;
    for (int y = 0; y < out.Height(); ++y) {
        uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < out.Width(); ++x) {
            // The alpha thumbnail is grey, so its red channel carries the alpha.
            const int a = alpha->GetPixels(x, y).r;
            const TRGB b = IEChessboardAt(x, y);
            uint8_t* p = row + 3 * x;
            // Rounded blend with the board: a = 255 keeps the pixel, a = 0 shows the board, and a
            // = 128, p = 200, board = 100 gives 38427 / 255 = 150.
            p[0] = static_cast<uint8_t>((a * p[0] + (255 - a) * b.b + 127) / 255);
            p[1] = static_cast<uint8_t>((a * p[1] + (255 - a) * b.g + 127) / 255);
            p[2] = static_cast<uint8_t>((a * p[2] + (255 - a) * b.r + 127) / 255);
        }
    }
}

bool IEPreviewFile(const std::string& fileName, int width, int height, rtl::TBitmap& out) {
    TIEBitmap picture;
    try {
        TPictorIO(&picture).LoadFromFile(fileName, true);
    } catch (const std::exception&) {
        // Not a picture we read (or not readable): the preview stays empty.
        out.SetSize(0, 0);
        // Only std::exception is caught here; anything else leaves this function.
        return false;
    }
    IEPreviewPicture(picture, width, height, out);
    // The load succeeded, but an empty picture still yields false.
    return out.Width() > 0;
}

// ---- Dialogs ----

namespace {
// One backend for the whole process, not owned here: the registering code keeps it alive until it
// sets nullptr.
TIEPictureDialogBackend* gPictureBackend = nullptr;
} // namespace

void SetPictureDialogBackend(TIEPictureDialogBackend* backend) { gPictureBackend = backend; }
TIEPictureDialogBackend* PictureDialogBackend() { return gPictureBackend; }

std::string IEDialogFolderOf(const std::string& fileName) {
    if (fileName.empty()) return "";
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    // The error_code overload turns a missing folder or an access error into "" instead of an
    // exception.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return "";
    return folder.string();
}

int TSavePictorDialog::SaveFileType() const {
    // Only a filter of the pack's write rows maps entries to formats.
    if (Filter != IESaveDialogFilter()) return 0;
    int entry = 0;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.WriteSupport) continue;
        // Write rows are counted in the same order IESaveDialogFilter emits them, so the 1-based
        // filter index picks the matching row.
        if (++entry != EffectiveFilterIndex()) continue;
        const std::string suffixes = f.Suffixes;
        const std::string ext = "." + suffixes.substr(0, suffixes.find(';'));
        std::string name = FileName;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The name must be longer than the extension, so a bare ".bmp" doesn't count. Lowercasing
        // makes "x.BMP" match "bmp".
        const bool named = name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
        return named ? f.FileType : 0;
    }
    return 0;
}

TOpenPictorDialog::TOpenPictorDialog(rtl::TComponent* owner) : vcl::TOpenDialog(owner) {
    Filter = IEOpenDialogFilter();
    // Opening accepts only a file that already exists.
    Options |= vcl::ofFileMustExist;
}

void TOpenPictorDialog::StartInFolderOf(const std::string& fileName) {
    const std::string folder = IEDialogFolderOf(fileName);
    if (!folder.empty()) InitialDir = folder;
}

bool TOpenPictorDialog::RunToolkitDialog(bool& ran) {
    // true tells the caller the dialog was handled here; ran carries whether the user accepted.
    if (!gPictureBackend) return vcl::TOpenDialog::RunToolkitDialog(ran);
    ran = gPictureBackend->Execute(*this);
    return true;
}

TSavePictorDialog::TSavePictorDialog(rtl::TComponent* owner) : TOpenPictorDialog(owner) {
    Filter = IESaveDialogFilter();
    // Saving drops the must-exist rule and asks before overwriting.
    Options = (Options & ~vcl::ofFileMustExist) | vcl::ofOverwritePrompt;
}

TIOFileType TSavePictorDialog::ChosenFileType(const std::string& typedName, int filterIndex) const {
    // The typed name's extension wins over whatever filter entry is selected.
    const TIOFileType byName = IEExtToFileFormat(typedName);
    if (byName != ioUnknown) return byName;
    const std::vector<vcl::TFilterEntry> entries = vcl::ParseFilter(Filter);
    // A value of 0 or less uses the dialog's index. Index 0 wraps to a huge size_t, which the
    // bounds check below rejects.
    const size_t idx = static_cast<size_t>((filterIndex > 0 ? filterIndex : EffectiveFilterIndex()) - 1);
    if (idx >= entries.size() || entries[idx].Masks.empty()) return ioUnknown;
    return IEExtToFileFormat(entries[idx].Masks.front());
}

int TSavePictorDialog::OptionValue(const TIEFormatOption& option) const {
    const auto it = fOptionValues.find(option.Key);
    // Values are keyed by Key, so the JP2 and J2K rows share one stored value.
    return it == fOptionValues.end() ? option.Default() : it->second;
}

void TSavePictorDialog::SetOptionValue(const TIEFormatOption& option, int value) {
    fOptionValues[option.Key] = std::clamp(value, option.Min, option.Max);
}

void TSavePictorDialog::ApplyOptions(TPictorIO& io) const {
    // Every format's rows are written, not only the chosen format's; rows sharing a key write the
    // same value twice.
    for (const TIEFormatOption& o : IEFormatOptions()) o.Set(io, OptionValue(o));
}

} // namespace pictor
