// Fuzz target: the class library's own bitmap file reader (TBitmap::LoadFromStream).
#include <cstddef>
#include <cstdint>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtl::TMemoryStream input;
    input.WriteBuffer(data, static_cast<int64_t>(size));
    input.SetPosition(0);
    rtl::TBitmap bitmap;
    try {
        bitmap.LoadFromStream(input);
    } catch (const rtl::Exception&) { // a refusal of the class library's own kind
    }
    return 0;
}
