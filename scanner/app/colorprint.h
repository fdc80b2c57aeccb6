// CColorPrint: coloured console output. The low four bits of a colour code choose the ANSI
// prefix; every output is prefix, text and the reset sequence in one write. With colours off
// (output that is no terminal) the text goes out alone.
#pragma once

#include "kolt/types.h"

class CColorPrint {
public:
    enum Color : UINT {
        ColorText_Blue = 1,
        ColorText_Green = 2,
        ColorText_Red = 4,
        ColorText_Intensity = 8,
        ColorText_White = 7,
        ColorText_Mask = 15,
        ColorText_Default = 7,
        ColorBg_Blue = 16,
        ColorBg_Green = 32,
        ColorBg_Red = 64,
        ColorBg_Intensity = 128,
        ColorBg_Mask = 240,
        ColorMask = 255,
    };

    CColorPrint() = default;
    explicit CColorPrint(UINT color) : m_nColorMask(color) {}

    void SetColor(UINT color) { m_nColorMask = color & 0xFF; }

    // Text longer than 4095 characters is cut; the result is the length the formatting reported.
    int Printf(const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
    int Printf(UINT color, const char* pFmt, ...) __attribute__((format(printf, 3, 4)));

    // The prefix printed before text of the given colour code.
    static const char* Prefix(UINT color);

    // Colours are on unless switched off; the program switches them off when standard output
    // is not a terminal.
    static void UseColours(bool on);
    static bool ColoursOn();

    UINT m_nColorMask = ColorText_Default;
};
