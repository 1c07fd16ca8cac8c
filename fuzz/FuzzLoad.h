// Shared by the fuzz targets: one input loaded the way the programs load a file, through a
// TPictorIO on a view (PSD, every layer, and also flattened on a bitmap) or on a bitmap. A refusal
// is an EIEException; anything else escaping (another exception, a crash, a sanitizer report) is a
// fault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Classes.h"

namespace fuzz {

inline void Load(const uint8_t* data, size_t size, pictor::TIOFileType type) {
    // The decoders TPictorIO runs in the decoding helper are fuzzed here, in this process.
    pictor::io::detail::SetHelperDecoding(false);
    rtl::TMemoryStream input;
    input.WriteBuffer(data, static_cast<int64_t>(size));
    input.SetPosition(0);
    try {
        if (type == pictor::ioPSD) {
            // A bare bitmap flattens the layers as they are read, a view keeps them: both routes.
            try {
                pictor::TIEBitmap flat;
                pictor::TPictorIO(&flat).LoadFromStream(input, type);
            } catch (const pictor::EIEException&) {
            }
            input.SetPosition(0);
            pictor::TPictorView view;
            view.IO().LoadFromStream(input, type);
            // Whatever loads must save and read back.
            rtl::TMemoryStream saved;
            view.IO().SaveToStream(saved, pictor::ioPSD);
            saved.SetPosition(0);
            pictor::TPictorView back;
            back.IO().LoadFromStream(saved, pictor::ioPSD);
        } else {
            pictor::TIEBitmap target;
            pictor::TPictorIO io(&target);
            io.JPEG_EnableAdjustOrientation = size % 2 == 1; // both ways over a corpus
            io.LoadFromStream(input, type);
        }
    } catch (const pictor::EIEException&) {
    }
}

} // namespace fuzz
