// The light helper's decoders (pictor_decoder_light): the readers that need no large library.
#include "DecoderHelper.h"
#include "platform/pictor/IEView.h"

namespace pictor::io::helper {

namespace {

detail::TDecodedFile ReadLightDocument(const uint8_t* data, size_t size, TIOFileType type,
                                       const THelperFileRequest& file) {
    return detail::DecodeLightFile(data, size, type, file.adjustOrientation != 0, file.flattenPSD != 0);
}

bool ReadsHere(TIOFileType type) { return !detail::NeedsLargeLibrary(type); }

} // namespace

std::vector<TDecoderEntry> LightDecoders() {
    TDecoderEntry file{FileDecoder, "file", nullptr, nullptr, nullptr, ReadLightDocument};
    file.readsType = ReadsHere;
    return {file};
}

} // namespace pictor::io::helper
