#include "processing/IELut.h"

#include "processing/IESimd.h"

namespace pictor {

namespace {

void MapBytesPlain(uint8_t* p, uint8_t* const end, const TIELut24& lut) {
    const uint8_t* tb = lut.t[0];
    const uint8_t* tg = lut.t[1];
    const uint8_t* tr = lut.t[2];
    for (; p < end; p += 3) {
        const uint8_t b = tb[p[0]], g = tg[p[1]], r = tr[p[2]];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
}

#ifdef IE_BYTE_PERMUTE
// The three tables' results merged by the channel of each byte.
[[IE_BYTE_PERMUTE_TARGET, gnu::always_inline]] inline __m512i MapBlock(const __m512i (*t)[4], __m512i v,
                                                                       __mmask64 green, __mmask64 red) {
    const __m512i bg = _mm512_mask_blend_epi8(green, IELookUpBytes(t[0], v), IELookUpBytes(t[1], v));
    return _mm512_mask_blend_epi8(red, bg, IELookUpBytes(t[2], v));
}

// 64 bytes are one more than a multiple of 3, so each block starts one channel on from the last.
[[IE_BYTE_PERMUTE_TARGET]] void MapBytesPermute(uint8_t* p, size_t n, const TIELut24& lut) {
    __m512i t[3][4];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q) t[c][q] = _mm512_loadu_si512(lut.t[c] + 64 * q);
    __mmask64 green[3] = {0, 0, 0}, red[3] = {0, 0, 0}; // by the channel of the block's first byte
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 64; ++i) {
            const int c = (f + i) % 3;
            if (c == 1) green[f] |= __mmask64(1) << i;
            if (c == 2) red[f] |= __mmask64(1) << i;
        }
    size_t i = 0;
    int f = 0;
    for (; i + 64 <= n; i += 64, f = f == 2 ? 0 : f + 1)
        _mm512_storeu_si512(p + i, MapBlock(t, _mm512_loadu_si512(p + i), green[f], red[f]));
    if (i < n) {
        const __mmask64 m = (__mmask64(1) << (n - i)) - 1;
        _mm512_mask_storeu_epi8(p + i, m, MapBlock(t, _mm512_maskz_loadu_epi8(m, p + i), green[f], red[f]));
    }
}
#endif

} // namespace

void IEMapRow24(uint8_t* row, int x1, int x2, const TIELut24& lut) {
    if (x2 <= x1) return;
    uint8_t* const p = row + static_cast<ptrdiff_t>(x1) * 3;
    const size_t n = static_cast<size_t>(x2 - x1) * 3;
#ifdef IE_BYTE_PERMUTE
    // A short row is not worth loading the tables into registers.
    if (n >= 64 && IEHasBytePermute()) {
        MapBytesPermute(p, n, lut);
        return;
    }
#endif
    MapBytesPlain(p, p + n, lut);
}

} // namespace pictor
