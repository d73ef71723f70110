#pragma once

// The compiler reaches an object marked so through `pointer_words`, the image's global offset table. Those words hold
// link-time addresses until the start-up fixes them, so only the decoder may use them; packing checks that.
#define VIA_POINTER_WORD [[gnu::visibility("default")]]
