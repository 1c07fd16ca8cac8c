// Fuzz target: the JPEG 2000 reader (JP2 files and bare code streams, told by the content) of TPictorIO.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Load(data, size, pictor::ioJP2);
    return 0;
}
