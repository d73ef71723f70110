@ Assembled when a kernel is packed: STREAM_FILE names its XZ stream, KERNEL_SIZE is its decoded size.

        .section .payload, "a"
        .global     xz_payload, payload_size_word, xz_payload_end

xz_payload:
        .incbin     STREAM_FILE
payload_size_word:
        .4byte      KERNEL_SIZE
xz_payload_end:
