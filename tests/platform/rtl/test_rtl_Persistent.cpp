/*
 * Checks that assignment between persistent objects copies only from a matching kind and otherwise
 * falls back to the base Assign, which raises EConvertError naming the source's class (or nil for
 * a null source) and the target's class, leaving the target unchanged.
 */
#include <gtest/gtest.h>

#include "platform/rtl/Classes.h"

namespace {

// A persistent class that knows how to copy from its own kind only.
class TBox : public rtl::TPersistent {
public:
    int Value = 0;
    std::string ClassName() const override { return "TBox"; }
    void Assign(const rtl::TPersistent* source) override {
        // The cast fails for any other class and for a null source, so both reach the base class's
        // raise.
        if (auto* b = dynamic_cast<const TBox*>(source)) Value = b->Value;
        else rtl::TPersistent::Assign(source);
    }
};

class TOther : public rtl::TPersistent {
public:
    std::string ClassName() const override { return "TOther"; }
};

TEST(TPersistent, DefaultAssignmentRaisesTheAssignmentError) {
    TBox a, b;
    b.Value = 7;
    a.Assign(&b);
    EXPECT_EQ(a.Value, 7);

    TOther o;
    try {
        a.Assign(&o);
        FAIL() << "expected EConvertError";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TOther to a TBox");
    }
    try {
        a.Assign(nullptr);
        FAIL() << "expected EConvertError";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a nil to a TBox");
    }
    EXPECT_EQ(a.Value, 7);
    // Polymorphic: usable through the TObject base.
    rtl::TObject* asObject = &a;
    EXPECT_NE(dynamic_cast<TBox*>(asObject), nullptr);
}

} // namespace
