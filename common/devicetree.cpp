/*
 * Checks a tree's alignment, then steps through its tags once.
 */
#include "common/devicetree.h"

#include "common/address.h"

bool devicetree_is_walkable(const void* tree)
{
    if (address_of(tree) % FDT_TAGSIZE != 0 || (fdt_off_dt_struct(tree) | fdt_off_mem_rsvmap(tree)) % FDT_TAGSIZE != 0)
        return false;

    for (int offset = 0, next = 0;; offset = next) {
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        // libfdt reports a broken or truncated structure as FDT_END too, so such a tree also ends
        // the walk.
        if (tag == FDT_END)
            return true;
        if (tag == FDT_PROP && next - offset < static_cast<int>(sizeof(struct fdt_property)))
            return false; // Its length is so large that it wraps.
    }
}
