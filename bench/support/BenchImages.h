// The benchmark fixture: a 24 MP photo-like ie24RGB image (gradients plus noise), made once.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace benchimg {
constexpr int PhotoWidth = 6000;
constexpr int PhotoHeight = 4000;
// The shared 6000 x 4000 image; callers copy it before changing it.
const pictor::TIEBitmap& Photo24MP();
} // namespace benchimg
