// Types shared by the levels units: the channels a lookup-table pass maps, as a small flag set.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace tonvale {

// Levels channel numbers: 0 value (largest of red, green and blue), 1 red, 2 green, 3 blue,
// 4 alpha; where a routine says so, 5 stands for red, green and blue together.
constexpr int LevelsChannelCount = 5;

enum TgmChannelSelector : uint8_t { csRed, csGreen, csBlue, csGrayscale, csAlpha };

// A set of channel selectors, one bit each.
class TgmChannelSet {
public:
    constexpr TgmChannelSet() = default;
    constexpr TgmChannelSet(std::initializer_list<TgmChannelSelector> members) {
        for (TgmChannelSelector m : members) fBits = static_cast<uint8_t>(fBits | Bit(m));
    }
    constexpr bool Contains(TgmChannelSelector m) const { return (fBits & Bit(m)) != 0; }
    constexpr bool Empty() const { return fBits == 0; }
    constexpr TgmChannelSet& Include(TgmChannelSelector m) { fBits = static_cast<uint8_t>(fBits | Bit(m)); return *this; }
    constexpr TgmChannelSet& Exclude(TgmChannelSelector m) { fBits = static_cast<uint8_t>(fBits & ~Bit(m)); return *this; }
    constexpr TgmChannelSet operator+(TgmChannelSet o) const { return FromBits(fBits | o.fBits); }
    constexpr TgmChannelSet operator-(TgmChannelSet o) const { return FromBits(fBits & ~o.fBits); }
    constexpr bool operator==(const TgmChannelSet&) const = default;

private:
    static constexpr uint8_t Bit(TgmChannelSelector m) { return static_cast<uint8_t>(1u << m); }
    static constexpr TgmChannelSet FromBits(unsigned bits) {
        TgmChannelSet s;
        s.fBits = static_cast<uint8_t>(bits);
        return s;
    }
    uint8_t fBits = 0;
};

} // namespace tonvale
