// The modules of the registry and the vendor table agree: every module serves an id the table
// marks as served by a module and logs under the table's code, and every such id has one.
#include "TBX_MON_Vendor.h"
#include "TBX_PVM_ModuleRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VendorModules, TheRegistryServesTheTablesModuleVendors) {
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        const _TBX_S_PVM_MODULE_DESC* d = TBX_F_PVM_GetModuleList()[i];
        SCOPED_TRACE(d->sName);
        const _TBX_S_MON_VENDOR* v = TBX_F_MON_VENDOR_Find(d->dwVendorId);
        ASSERT_NE(v, nullptr);
        EXPECT_NE(v->dwHas & TBX_D_VENDOR_HAS_MODULE, 0u);
        EXPECT_EQ(std::string(d->sName), v->sCode);
    }
    for (const _TBX_S_MON_VENDOR& v : TBX_D_MON_VENDORS) {
        SCOPED_TRACE(v.sCode);
        EXPECT_EQ(TBX_F_PVM_FindModule(v.dwVendorId) != nullptr, (v.dwHas & TBX_D_VENDOR_HAS_MODULE) != 0);
    }
}

} // namespace
