// Fuzz target: the video reader of TPictorIO (the first frame; FFmpeg tells the container by its content).
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Load(data, size, pictor::ioAVI);
    return 0;
}
