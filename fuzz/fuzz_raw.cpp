// Fuzz target: the camera RAW reader of TPictorIO.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Load(data, size, pictor::ioRAW);
    return 0;
}
