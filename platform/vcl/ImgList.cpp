/*
 * Keeps each image as an owned 32-bit bitmap of the list's Width x Height, and every change to the
 * list fires OnChange.
 */
#include "ImgList.h"

namespace vcl {

TImageList::~TImageList() = default;

int TImageList::Add(const TBitmap& image) {
    auto b = std::make_unique<TBitmap>(Width, Height, TPixelFormat::pf32bit);
    TCanvas c(b.get());
    // Draw copies 1:1 and clips, so a larger image is cut to the list's size.
    c.Draw(0, 0, &image);
    fImages.push_back(std::move(b));
    Changed();
    return Count() - 1;
}

void TImageList::Delete(int index) {
    // A bad index throws here, while GetBitmap and Draw ignore it instead.
    if (index < 0 || index >= Count()) throw rtl::EListError("Invalid image list index (" + std::to_string(index) + ")");
    fImages.erase(fImages.begin() + index);
    Changed();
}

bool TImageList::GetBitmap(int index, TBitmap& bitmap) const {
    if (index < 0 || index >= Count()) return false;
    bitmap.Assign(fImages[static_cast<size_t>(index)].get());
    return true;
}

void TImageList::Draw(TCanvas& canvas, int x, int y, int index) const {
    if (index < 0 || index >= Count()) return;
    canvas.Draw(x, y, fImages[static_cast<size_t>(index)].get());
}

} // namespace vcl
