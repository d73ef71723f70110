/*
 * Declares a three-way answer about Secure Boot; no state is 0.
 */
#pragma once

enum class secure_boot_state {
    undetermined = 1,
    disabled = 2,
    enabled = 3,
};

[[nodiscard]] secure_boot_state query_secure_boot_state();
