// Generated 24 MP cut-out scenes (6000 x 4000 ie24RGB) on the shared photo: a subject with a
// ragged outline over a noisy green backdrop, and a ragged green blob for the magic wand.
// Each is made once; callers copy it before changing it.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace benchimg {

// The backdrop's colour, the key a click on it gives (before noise).
extern const pictor::TRGB GreenKey;
// The photo's subject inside a ragged ellipse, the rest noisy green with a few red specks.
const pictor::TIEBitmap& GreenScreen();
// A ragged blob of noisy green covering about three quarters of the image, the photo around it.
const pictor::TIEBitmap& WandImage();

} // namespace benchimg
