// The previews dialog keeps its own copy of the automatic enhancement defaults (the imaging pack
// does not depend on the filter framework): the copy must stay equal to the filter catalogue's
// entries for the two operations, and its bounds inside the catalogue's.
#include <gtest/gtest.h>

#include <string>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "platform/pictor/PreviewsDialog.h"

using namespace qorvcomps;
using K = TIEProc_EX_CatalogueValueKind;

namespace {

// A page value (whole steps of 10^-decimals) in the catalogue's storage: integers as they are,
// fractions in ten-thousandths.
int64_t AsCatalogue(int steps, int decimals, K kind) {
    int64_t v = steps;
    if (kind == K::Fixed4)
        for (int d = decimals; d < 4; ++d) v *= 10;
    return v;
}

void ExpectCopyOf(int32_t id, std::span<const pictor::TPreviewParam> page) {
    const TIEProc_EX_CatalogueEntry* entry = FindCatalogueEntry(id);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(page.size(), entry->Params.size()) << entry->Name;
    for (size_t i = 0; i < page.size(); ++i) {
        const TIEProc_EX_CatalogueParam& c = entry->Params[i];
        const pictor::TPreviewParam& p = page[i];
        SCOPED_TRACE(std::string(entry->Name) + " " + c.Name);
        EXPECT_EQ(std::string(p.Name), c.Name);
        ASSERT_TRUE(c.Initial.IsSet());
        EXPECT_EQ(AsCatalogue(p.Default, p.Decimals, c.Initial.Kind), c.Initial.Raw);
        if (c.Min.IsSet()) {
            EXPECT_GE(AsCatalogue(p.Min, p.Decimals, c.Min.Kind), c.Min.Raw);
        }
        if (c.Max.IsSet()) {
            EXPECT_LE(AsCatalogue(p.Max, p.Decimals, c.Max.Kind), c.Max.Raw);
        }
        EXPECT_LE(p.Min, p.Default);
        EXPECT_LE(p.Default, p.Max);
    }
}

} // namespace

TEST(PreviewsDialogCatalogueDefaults, AutoEnhancePageCopiesTheCatalogue) {
    ExpectCopyOf(1000023, pictor::AutoEnhance1PageParams());
    ExpectCopyOf(1000025, pictor::AutoEnhance3PageParams());
}
