#include "IEWorkBitmap.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "IETypes.h"

namespace pictor {

namespace {

#if defined(__linux__)
// Large rasters come straight from the system as zero pages and ask for huge pages: a 24 MP
// float map is then touched in a few dozen faults instead of tens of thousands.
constexpr size_t kLargeRaster = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
#endif

} // namespace

void TIEWorkBitmapDeleter::operator()(uint8_t* p) const {
#if defined(__linux__)
    if (mapped) {
        munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

void TIEWorkBitmap::Allocate(int width, int height, TIEWorkPixel pixel) {
    if (width < 0 || height < 0) throw rtl::ERangeError("Invalid work bitmap size");
    const size_t bpp = pixel == TIEWorkPixel::Float ? 4 : 1;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::unique_ptr<uint8_t[], TIEWorkBitmapDeleter> bits;
    if (count > 0) {
        const size_t bytes = count * bpp;
#if defined(__linux__)
        if (bytes >= kLargeRaster) {
            const size_t len = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                madvise(p, len, MADV_HUGEPAGE);
                bits = std::unique_ptr<uint8_t[], TIEWorkBitmapDeleter>(static_cast<uint8_t*>(p), TIEWorkBitmapDeleter{len});
            }
        }
#endif
        // calloc hands out large zeroed blocks without touching every page first.
        if (!bits) bits.reset(static_cast<uint8_t*>(std::calloc(count, bpp)));
        if (!bits)
            throw EIEException("Not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                               " work bitmap");
    }
    fBits = std::move(bits);
    fWidth = width;
    fHeight = height;
    fPixel = pixel;
}

void TIEWorkBitmap::Clear() {
    if (fBits) std::memset(fBits.get(), 0, static_cast<size_t>(fWidth) * static_cast<size_t>(fHeight) * BytesPerPixel());
}

} // namespace pictor
