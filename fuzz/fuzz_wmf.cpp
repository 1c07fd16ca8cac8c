// Fuzz target: the Windows Metafile reader of TPictorIO.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Load(data, size, pictor::ioWMF);
    return 0;
}
