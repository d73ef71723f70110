#pragma once

// Prints through semihosting, which works on any emulated board.
void print(const char* format, ...);
