// Per-channel levels: RGB offsets, the intensity tent, gamma, the negative in every pixel format,
// colour-range casting, two thresholds, grey inside a 24-bit image, shifting and reordering channels.
// Rectangle workers take the half-open processing rectangle (clipped here); "whole" workers
// process every pixel of the bitmap they are given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

enum TIEChannel : uint8_t { iecRed = 0, iecGreen = 1, iecBlue = 2 };
// Bit 0 iecRed, bit 1 iecGreen, bit 2 iecBlue.
using TIEChannels = uint8_t;
constexpr TIEChannels IEChannelsOf(std::initializer_list<TIEChannel> channels) {
    TIEChannels s = 0;
    for (TIEChannel c : channels) s = static_cast<TIEChannels>(s | (1u << c));
    return s;
}
constexpr bool IEChannelsHas(TIEChannels s, TIEChannel c) { return (s >> c) & 1u; }
constexpr TIEChannels iecAllChannels = IEChannelsOf({iecRed, iecGreen, iecBlue});

// ie24RGB: each channel plus its offset, clamped. Rows formula.
void _IntensityRGBAll(TIEBitmap& bitmap, int r, int g, int b, int x1, int y1, int x2, int y2,
                      const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB, whole: a tent of added levels between LoLimit and HiLimit (clamped to 0..255),
// peaking at the middle. Fraction formula.
void IEIntensity(TIEBitmap& bitmap, int LoLimit, int HiLimit, int Change, bool UseAverageRGB, bool DoRed,
                 bool DoGreen, bool DoBlue, const TIEProgressEvent& OnProgress, TObject* Sender);

// Whole bitmap, the named channels through round(power(v / full, 1 / AGamma) * full). A gamma
// that is not a positive number with a finite reciprocal changes nothing. Progress
// trunc((100 / Height) * y).
void _IEGammaCorrect_RGB8(TIEBitmap& ABitmap, double AGamma, TIEChannels AChannel,
                          const TIEProgressEvent& OnProgress, TObject* Sender);
void _IEGammaCorrect_RGB16(TIEBitmap& ABitmap, double AGamma, TIEChannels AChannel,
                           const TIEProgressEvent& OnProgress, TObject* Sender);

// Inverts the rectangle in any pixel format (ie8p: every palette entry, whatever the rectangle).
void _Negative(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
               TObject* Sender);
// Complements WidthBytes bytes; nothing when WidthBytes <= 0.
void _NegativeBuffer(uint8_t* buffer, int WidthBytes);
// Complements every byte of every row of an ie1g bitmap, the padding past the last pixel included.
void _Negative1BitEx(TIEBitmap& bitmap);

// ie24RGB: pixels inside the inclusive box BeginColor..EndColor become CastColor.
void _CastColorRange(TIEBitmap& bitmap, const TRGB& BeginColor, const TRGB& EndColor, const TRGB& CastColor,
                     int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB: channel <= DownLimit becomes DownVal, then channel > UpLimit becomes UpVal.
void IEApplyThreshold(TIEBitmap& bitmap, const TRGB& DownLimit, const TRGB& UpLimit, const TRGB& DownVal,
                      const TRGB& UpVal, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                      TObject* Sender);

// ie24RGB: the named channels through the two-threshold table.
void IEThreshold2(TIEBitmap& bitmap, int LoThreshold, int HiThreshold, bool Red, bool Green, bool Blue, int x1,
                  int y1, int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB: all three bytes := the weighted grey (global grey weights), clamped to 0..255.
void _ConvertToGray(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                    TObject* Sender);

// ie24RGB and ie48RGB, whole: the component channelIndex (2 red, 1 green, 0 blue) moved by
// offsetX, offsetY; uncovered places get fillValue, or repeat the edge when fillValue < 0.
void IEShift(TIEBitmap& bitmap, int offsetX, int offsetY, int channelIndex, int fillValue,
             const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB and ie48RGB, whole: new blue, green, red from the letters 1 to 3 of newDispo
// (B, G, R, or 0 for zero; either case). A missing or other character keeps that component.
void IEDisposeChannels(TIEBitmap& bitmap, const std::string& newDispo, const TIEProgressEvent& OnProgress,
                       TObject* Sender);

} // namespace pictor
