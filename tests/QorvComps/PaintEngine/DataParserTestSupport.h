// Tagged parameter text for the parser's tests and the fuzz seeds: one document with every kind
// of value the parser writes.
#pragma once

#include <cstdint>
#include <span>

#include "QorvComps/PaintEngine/QorvComps_DataParser.h"

namespace dataparsertest {

// One tag per element kind: S (strings), F (floats), B (true, false), I (integers), then an
// empty tag "Empty".
inline void WriteAllKinds(qorvcomps::TQorvComps_DataParser& p, std::span<const char* const> strings,
                          std::span<const double> floats, std::span<const int32_t> ints) {
    p.AddOpenTag("S");
    for (const char* s : strings) p.AddValue(s);
    p.AddCloseTag("S");
    p.AddOpenTag("F");
    for (double d : floats) p.AddValueF(d);
    p.AddCloseTag("F");
    p.AddOpenTag("B");
    p.AddValueB(true);
    p.AddValueB(false);
    p.AddCloseTag("B");
    p.AddOpenTag("I");
    for (int32_t i : ints) p.AddValueI(i);
    p.AddCloseTag("I");
    p.AddOpenTag("Empty");
    p.AddCloseTag("Empty");
}

} // namespace dataparsertest
