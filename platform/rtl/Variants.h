// Class-library variant: one value of one kind, converted on reading.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace rtl {

enum class TVarKind : uint8_t { Empty, Boolean, Integer, Fixed4, Double, Text };

// Holds nothing (Empty), a Boolean, a 32-bit integer, a fixed-point number with four decimals
// (an int64 scaled by 10000), a double or a text. Reading converts:
//   Boolean: empty False; numbers non-zero; text "True"/"False" (any case) or a number.
//   Integer: empty 0; True -1; fixed and double rounded half to even, ERangeError outside int32;
//            text parsed as a number, EConvertError when it is none.
//   Double:  empty 0; True -1; fixed = scaled / 10000; text parsed as above.
//   String:  empty ""; "True"/"False"; integers in decimal; fixed with up to four decimals;
//            doubles in their shortest round-trip form.
// Everything is const and caches nothing, so several threads may read one variant at once.
class Variant {
public:
    Variant() = default;
    explicit Variant(bool v) : fValue(v) {}
    explicit Variant(int32_t v) : fValue(v) {}
    explicit Variant(double v) : fValue(v) {}
    explicit Variant(std::string v) : fValue(std::move(v)) {}
    // Text, never a Boolean (a pointer would otherwise convert to bool); null is the empty text.
    explicit Variant(const char* v) : fValue(std::string(v ? v : "")) {}

    // Fixed point from its scaled integer: the value is scaled / 10000.
    static Variant Fixed(int64_t scaled);
    // Fixed point nearest to v: scaled = round(v * 10000), halves to even; ERangeError when
    // that is not a finite int64.
    static Variant FixedFromDouble(double v);

    TVarKind Kind() const { return static_cast<TVarKind>(fValue.index()); }
    bool IsEmpty() const { return Kind() == TVarKind::Empty; }
    // The scaled integer of a fixed-point value; 0 for any other kind.
    int64_t FixedScaled() const;

    bool AsBoolean() const;
    int32_t AsInteger() const;
    double AsDouble() const;
    std::string AsString() const;

    // Equal as values: numbers of any kind (Boolean True as -1) compare numerically, so the
    // integer 0 equals the double 0.0; texts compare as texts, a text and a number as numbers
    // when the text is one. Empty equals only empty.
    bool NumericEquals(const Variant& other) const;
    // Same kind and equal value: the integer 1 and the double 1.0 differ.
    bool SameValue(const Variant& other) const;

    // Name of a kind for messages: "Empty", "Boolean", "Integer", "Currency", "Double", "String".
    static const char* KindName(TVarKind k);

private:
    struct FixedValue {
        int64_t scaled = 0;
        bool operator==(const FixedValue&) const = default;
    };
    std::variant<std::monostate, bool, int32_t, FixedValue, double, std::string> fValue;
};

} // namespace rtl
