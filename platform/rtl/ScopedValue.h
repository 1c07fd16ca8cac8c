// A variable holds a value for a scope and gets its old value back when the scope ends, on every
// path: a flag raised while code moves controls, an event detached while code sets a control
// whose change must not feed back.
#pragma once

#include <utility>

namespace rtl {

template <class T>
class TScopedValue {
public:
    // value defaults to an empty T: an event detached, a number 0.
    explicit TScopedValue(T& variable, T value = T()) : fVariable(variable), fOld(std::move(variable)) {
        fVariable = std::move(value);
    }
    ~TScopedValue() { fVariable = std::move(fOld); }
    TScopedValue(const TScopedValue&) = delete;
    TScopedValue& operator=(const TScopedValue&) = delete;

private:
    T& fVariable;
    T fOld;
};

} // namespace rtl
