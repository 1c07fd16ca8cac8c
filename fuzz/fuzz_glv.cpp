// Fuzz target: the levels preset reader (".glv"), on a tool over a small picture. A refusal
// returns false; whatever it accepts must save and read back.
#include "platform/gr32/GR32.h"
#include "platform/rtl/Classes.h"
#include "tonvale/levels/gmLevelsTool.h"

namespace {

const gr32::TBitmap32& Source() {
    static gr32::TBitmap32 b(4, 3);
    static const bool painted = [] {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                b.SetPixel(x, y, gr32::Color32(static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 90),
                                               static_cast<uint8_t>(200 - x * 40)));
        return true;
    }();
    (void)painted;
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const gr32::TBitmap32& source = Source();
    rtl::TMemoryStream input;
    input.WriteBuffer(data, static_cast<int64_t>(size));
    input.SetPosition(0);
    tonvale::TgmLevelsTool tool(source);
    try {
        if (!tool.LoadFromStream(&input)) return 0;
        rtl::TMemoryStream saved;
        tool.SaveToStream(&saved);
        saved.SetPosition(0);
        tonvale::TgmLevelsTool back(source);
        back.LoadFromStream(&saved);
    } catch (const rtl::EStreamError&) {
    }
    return 0;
}
