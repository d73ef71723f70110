#pragma once

// Shows UTF-8 text on the firmware's console. A byte that is not part of a valid sequence is shown as Latin-1.
void console_write(const char* text);
