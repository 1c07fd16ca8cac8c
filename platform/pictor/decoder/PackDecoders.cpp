// The full helper's decoders (pictor_decoder): every reader, those of the large libraries among
// them. Kept apart from DecoderHelper.cpp so that the light helper links none of those libraries.
#include <dcmtk/dcmdata/dcdict.h>

#include <cstring>

#include "DecoderHelper.h"
#include "platform/pictor/IEView.h"

namespace pictor::io::helper {

namespace {

detail::TDecodedFile ReadDocument(const uint8_t* data, size_t size, TIOFileType type, const THelperFileRequest& file) {
    return detail::DecodeFile(data, size, type, file.adjustOrientation != 0, file.flattenPSD != 0);
}

// DCMTK loads its data dictionary from a file on first use: read before the filter, by the helper
// that decodes a DICOM file only (a few tens of milliseconds every other helper need not spend).
void ReadDicomDictionary(TIOFileType) {
    (void)dcmDataDict.rdlock();
    dcmDataDict.rdunlock();
}

// libwmf reads its fonts while it draws: where Landlock cannot let it read only those, every face
// it may pick is loaded now, and it opens nothing.
void LoadMetafileFonts(TIOFileType) {
    if (!HelperHasLandlock()) detail::LoadMetafileFontsAhead();
}

// The reader of whole files: what the chosen reader's library needs.
void PrepareReader(TIOFileType type) {
    if (type == ioDICOM) ReadDicomDictionary(type);
    else if (type == ioWMF) LoadMetafileFonts(type);
}

} // namespace

std::vector<TDecoderEntry> PackDecoders() {
    std::vector<TDecoderEntry> entries;
    // Every file a user hands in: its reader chosen here from what the program tells of it. It
    // reads the metafile's fonts when the file is a metafile.
    entries.push_back({FileDecoder, "file", nullptr, PrepareReader, detail::MetafileFontFiles, ReadDocument});
    for (const detail::THelperDecoder& d : detail::HelperDecoders()) {
        const bool dicom = std::strcmp(d.id, "dicom") == 0, metafile = std::strcmp(d.id, "wmf") == 0;
        entries.push_back({d.id, d.format, d.read,
                           dicom ? ReadDicomDictionary : metafile ? LoadMetafileFonts : nullptr,
                           metafile ? detail::MetafileFontFiles : nullptr});
    }
    return entries;
}

} // namespace pictor::io::helper
