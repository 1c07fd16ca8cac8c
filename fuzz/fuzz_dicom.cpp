// Fuzz target: the DICOM reader of TPictorIO.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Load(data, size, pictor::ioDICOM);
    return 0;
}
