// Compares the tests' model of the ANSI code page's upper-casing
// (TextRules.h) with the system's own, CharUpperBuffA, for all 256 bytes.
// A Windows program: run it under Wine or on Windows.
//
// Prints every byte where the two differ and exits 1; exits 0 when they
// agree, and 77 (skipped) when the ANSI code page is not 1252.
#include <windows.h>

#include <cstdio>

#include "TextRules.h"

int main() {
    const UINT codePage = GetACP();
    if (codePage != 1252) {
        std::printf("ANSI code page %u, not 1252: nothing compared\n", codePage);
        return 77;
    }
    int differences = 0;
    for (int byte = 0; byte < 256; ++byte) {
        char system = static_cast<char>(byte);
        CharUpperBuffA(&system, 1);
        const char model = quarrow::testing::UpperCp1252(static_cast<char>(byte));
        if (system != model) {
            std::printf("%02X: system %02X, model %02X\n", byte, static_cast<unsigned char>(system),
                        static_cast<unsigned char>(model));
            ++differences;
        }
    }
    std::printf("%d of 256 bytes differ\n", differences);
    return differences == 0 ? 0 : 1;
}
