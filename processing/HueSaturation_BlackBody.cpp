// The black-body colour table of the temperature adjustment: row k is the colour of a black
// body at 1000 + 100 k kelvin. Written as runs of (value, count) per column in row order, and
// expanded at compile time; the run lengths are checked against the row count.
#include <array>
#include <cstdint>

#include "processing/HueSaturation.h"

namespace pictor {

namespace {

// One run of a column: `value` repeated for `count` consecutive rows. The count needs 16 bits
// because kBlueCool is a single run of 335 rows.
struct TRun {
    uint8_t value;
    uint16_t count;
};

// Rows 0..55 (1000 K to 6500 K): red is full; green and blue rise.
constexpr TRun kRedWarm[] = {{255, 56}};
// One run per row, so green climbs from 56 at 1000 K (row 0) to 249 at 6500 K (row 55).
constexpr TRun kGreenWarm[] = {
    {56, 1},  {71, 1},  {83, 1},  {93, 1},  {101, 1}, {109, 1}, {115, 1}, {121, 1}, {126, 1}, {131, 1},
    {137, 1}, {142, 1}, {147, 1}, {152, 1}, {157, 1}, {161, 1}, {165, 1}, {169, 1}, {173, 1}, {177, 1},
    {180, 1}, {184, 1}, {187, 1}, {190, 1}, {193, 1}, {196, 1}, {199, 1}, {201, 1}, {204, 1}, {206, 1},
    {209, 1}, {211, 1}, {213, 1}, {215, 1}, {217, 1}, {219, 1}, {221, 1}, {223, 1}, {225, 1}, {227, 1},
    {228, 1}, {230, 1}, {232, 1}, {233, 1}, {235, 1}, {236, 1}, {238, 1}, {239, 1}, {240, 1}, {242, 1},
    {243, 1}, {244, 1}, {245, 1}, {246, 1}, {248, 1}, {249, 1}};
// Blue stays 0 for rows 0..9 (1000 K to 1900 K), then takes one run per row from 18 at 2000 K up
// to 253 at 6500 K.
constexpr TRun kBlueWarm[] = {
    {0, 10},  {18, 1},  {33, 1},  {44, 1},  {54, 1},  {63, 1},  {72, 1},  {79, 1},  {87, 1},  {94, 1},
    {101, 1}, {107, 1}, {114, 1}, {120, 1}, {126, 1}, {132, 1}, {137, 1}, {143, 1}, {148, 1}, {153, 1},
    {159, 1}, {163, 1}, {168, 1}, {173, 1}, {177, 1}, {182, 1}, {186, 1}, {190, 1}, {194, 1}, {198, 1},
    {202, 1}, {206, 1}, {210, 1}, {213, 1}, {217, 1}, {220, 1}, {224, 1}, {227, 1}, {230, 1}, {233, 1},
    {236, 1}, {239, 1}, {242, 1}, {245, 1}, {248, 1}, {251, 1}, {253, 1}};

// Rows 56..390 (6600 K to 40000 K): blue is full; red and green fall.
constexpr TRun kRedCool[] = {
    {254, 1}, {252, 1}, {249, 1}, {247, 1}, {245, 1}, {243, 1}, {240, 1}, {239, 1}, {237, 1}, {235, 1},
    {233, 1}, {231, 1}, {230, 1}, {228, 1}, {227, 1}, {225, 1}, {224, 1}, {222, 1}, {221, 1}, {220, 1},
    {218, 1}, {217, 1}, {216, 1}, {215, 1}, {214, 1}, {212, 1}, {211, 1}, {210, 1}, {209, 1}, {208, 1},
    {207, 2}, {206, 1}, {205, 1}, {204, 1}, {203, 1}, {202, 1}, {201, 2}, {200, 1}, {199, 2}, {198, 1},
    {197, 1}, {196, 2}, {195, 2}, {194, 1}, {193, 2}, {192, 2}, {191, 2}, {190, 2}, {189, 2}, {188, 2},
    {187, 2}, {186, 2}, {185, 3}, {184, 2}, {183, 3}, {182, 3}, {181, 3}, {180, 3}, {179, 3}, {178, 4},
    {177, 4}, {176, 3}, {175, 5}, {174, 4}, {173, 5}, {172, 5}, {171, 5}, {170, 6}, {169, 7}, {168, 7},
    {167, 7}, {166, 8}, {165, 9}, {164, 10}, {163, 11}, {162, 13}, {161, 14}, {160, 15}, {159, 18},
    {158, 21}, {157, 24}, {156, 28}, {155, 17}};
// Runs lengthen with temperature because the colour changes ever more slowly; the last run of 188
// lasts 29 rows, ending at row 390 (40000 K).
constexpr TRun kGreenCool[] = {
    {249, 1}, {247, 1}, {246, 1}, {245, 1}, {243, 1}, {242, 1}, {241, 1}, {240, 1}, {239, 1}, {238, 1},
    {237, 1}, {236, 1}, {235, 1}, {234, 1}, {233, 1}, {232, 1}, {231, 1}, {230, 2}, {229, 1}, {228, 1},
    {227, 2}, {226, 1}, {225, 2}, {224, 1}, {223, 2}, {222, 1}, {221, 2}, {220, 2}, {219, 2}, {218, 2},
    {217, 2}, {216, 3}, {215, 2}, {214, 3}, {213, 2}, {212, 3}, {211, 3}, {210, 4}, {209, 3}, {208, 4},
    {207, 4}, {206, 4}, {205, 5}, {204, 5}, {203, 5}, {202, 6}, {201, 7}, {200, 7}, {199, 8}, {198, 9},
    {197, 10}, {196, 11}, {195, 13}, {194, 15}, {193, 17}, {192, 21}, {191, 24}, {190, 30}, {189, 38},
    {188, 29}};
constexpr TRun kBlueCool[] = {{255, 335}};

// The first cool row is 56 (6600 K); the warm columns fill rows 0..55.
constexpr int kWarmRows = 56;

// Counts the rows a column's runs cover; it is constexpr so the static_asserts below can use it.
template <size_t N>
constexpr int RunRows(const TRun (&runs)[N]) {
    int n = 0;
    for (const TRun& r : runs) n += r.count;
    return n;
}
// Each column must cover exactly its rows. Otherwise some rows would keep the zero colour, or
// Expand would index past the table during constant evaluation and the build fails.
static_assert(RunRows(kRedWarm) == kWarmRows && RunRows(kGreenWarm) == kWarmRows && RunRows(kBlueWarm) == kWarmRows);
static_assert(RunRows(kRedCool) == IEBlackBodyRows - kWarmRows && RunRows(kGreenCool) == IEBlackBodyRows - kWarmRows &&
              RunRows(kBlueCool) == IEBlackBodyRows - kWarmRows);

// Writes the runs into one column (0 red, 1 green, 2 blue) from row `first` on.
template <size_t N>
constexpr void Expand(std::array<TIEBlackBodyColor, IEBlackBodyRows>& table, int column, int first,
                      const TRun (&runs)[N]) {
    int row = first;
    for (const TRun& r : runs)
        for (int i = 0; i < r.count; ++i, ++row) {
            // `row` advances once per repeated value, so a run {v, n} fills n consecutive rows.
            TIEBlackBodyColor& c = table[static_cast<size_t>(row)];
            (column == 0 ? c.r : column == 1 ? c.g : c.b) = r.value;
        }
}

// The table starts zero-filled. Each call writes a different column over a different row range, so
// the six calls may come in any order.
constexpr std::array<TIEBlackBodyColor, IEBlackBodyRows> BuildBlackBody() {
    std::array<TIEBlackBodyColor, IEBlackBodyRows> t{};
    Expand(t, 0, 0, kRedWarm);
    Expand(t, 1, 0, kGreenWarm);
    Expand(t, 2, 0, kBlueWarm);
    Expand(t, 0, kWarmRows, kRedCool);
    Expand(t, 1, kWarmRows, kGreenCool);
    Expand(t, 2, kWarmRows, kBlueCool);
    return t;
}

} // namespace

// `extern` gives this namespace-scope constexpr object the external linkage the header's
// declaration needs. It is built at compile time, so other files can read it during their own
// initialisation. For example, IEAdjustTemperature at 6500 K picks row 55, the colour (255, 249,
// 253).
extern constexpr std::array<TIEBlackBodyColor, IEBlackBodyRows> IEBlackBody = BuildBlackBody();

} // namespace pictor
