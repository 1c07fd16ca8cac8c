// Fuzz target: the paint engine's tagged parameter text, read from a stream and searched the
// way the engine reads its settings back (typed tags, elements, sequential search). A number
// that does not parse raises EConvertError, as the engine's readers expect; anything else
// escaping is a fault.
#include "QorvComps/PaintEngine/QorvComps_DataParser.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtl::TMemoryStream input;
    input.WriteBuffer(data, static_cast<int64_t>(size));
    for (bool sequential : {false, true}) {
        input.SetPosition(0);
        qorvcomps::TQorvComps_DataParser p(sequential);
        if (!p.ReadTags_FromStream(input)) continue;
        std::string s;
        double f = 0;
        bool b = false;
        int32_t i = 0;
        const auto refusable = [](auto&& read) {
            try {
                read();
            } catch (const rtl::EConvertError&) {
            }
        };
        for (const char* tag : {"S", "F", "B", "I", "Brush", ""}) {
            p.ParseTag(tag, s);
            refusable([&] { p.ParseTagF(tag, f); });
            refusable([&] { p.ParseTagB(tag, b); });
            refusable([&] { p.ParseTagI(tag, i); });
            for (int32_t k = -1; k < 3; ++k) {
                p.ParseTag_Element(tag, k, s);
                refusable([&] { p.ParseTag_ElementF(tag, k, f); });
                refusable([&] { p.ParseTag_ElementB(tag, k, b); });
                refusable([&] { p.ParseTag_ElementI(tag, k, i); });
            }
        }
        // Whatever was read writes and reads back to the same lines.
        rtl::TMemoryStream saved;
        p.WriteTags_ToStream(saved);
        saved.SetPosition(0);
        qorvcomps::TQorvComps_DataParser back(sequential);
        if (saved.Size() > 0 && (!back.ReadTags_FromStream(saved) || back.Lines().Text() != p.Lines().Text()))
            std::abort();
    }
    return 0;
}
