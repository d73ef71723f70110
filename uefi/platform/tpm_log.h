#pragma once

// Publishes a copy of the firmware's TPM event log, whose own memory does not outlast boot services.
void install_tpm_log_table();
