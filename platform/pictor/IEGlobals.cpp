#include "IEGlobals.h"

#include <algorithm>
#include <iterator>

namespace pictor {

std::atomic<int> RedToGrayCoef{21};
std::atomic<int> GreenToGrayCoef{71};
std::atomic<int> BlueToGrayCoef{8};
std::atomic<bool> UseCMYKProfile{false};
std::atomic<int64_t> UndoMemoryBudget{int64_t{2} * 1024 * 1024 * 1024};

namespace {

struct TIEMessage {
    int number;
    const char* text;
};

// The English message table, sorted by number for the binary search in iemsg.
constexpr TIEMessage kMessages[] = {
    {7, "Contrast"},
    {10, "Saturation"},
    {23, "Equalization"},
    {24, "Threshold"},
    {35, "Lens"},
    {60, "Transparent color"},
    {66, "Filter"},
    {67, "Wave"},
    {75, "Maximum"},
    {76, "Minimum"},
    {77, "Opening"},
    {78, "Closing"},
    {90, "Bump Map"},
    {102, "Gamma correction"},
    {137, "Sharpen"},
    {169, "Convert to Gray"},
    {212, "Negative"},
    {427, "Add Soft Shadow"},
    {432, "Auto-Enhance"},
    {482, "Add Inner Shadow"},
    {483, "Adjust Brightness/Contrast/Saturation"},
    {484, "Adjust Gain Offset"},
    {485, "Adjust Luminance/Saturation"},
    {486, "Adjust Temperature"},
    {487, "Adjust Tint"},
    {489, "Auto Sharpen"},
    {490, "Blur"},
    {493, "Cast Color Range"},
    {495, "Colorize"},
    {503, "Reorder Color Channels"},
    {504, "Edge Detection"},
    {509, "Auto-Equalization"},
    {510, "Intensity"},
    {526, "Remove Chroma-Key"},
    {527, "Remove Isolated Pixels"},
    {528, "Remove Noise"},
    {533, "Shift Channel"},
    {535, "Unsharpen"},
    {537, "White Balance"},
    {539, "Adjust HSV"},
    {540, "Adjust HSL"},
    {541, "Adjust RGB"},
};

constexpr bool IsSortedByNumber() {
    for (size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].number >= kMessages[i].number) return false;
    return true;
}
static_assert(IsSortedByNumber(), "the message table must be sorted by number, without repeats");

} // namespace

std::string iemsg(int number) {
    const auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), number,
                                     [](const TIEMessage& m, int n) { return m.number < n; });
    return it != std::end(kMessages) && it->number == number ? it->text : std::string();
}

} // namespace pictor
