// CConsoleProcessBar: the one-line progress bar redrawn in place by the progress thread.
#pragma once

#include <string>

#include "kolt/types.h"

class CConsoleProcessBar {
public:
    explicit CConsoleProcessBar(UINT nTotal) : m_nTotal(nTotal) {}
    virtual ~CConsoleProcessBar() = default;

    // Terminal width in columns; 0 when neither standard error nor standard output is a terminal.
    static UINT GetTtyWidth();

    // Labelled bar on standard output.
    void UpdateEx(const char* szShortName, double percent);
    // Counting bar ("done/total") on standard error, with an optional note after the percentage.
    void UpdateEx(unsigned long long nIdx, unsigned long long nTotal, const char* note = nullptr);

    // The texts both forms print for a given terminal width.
    static std::string FormatNamedBar(UINT width, const char* szShortName, double percent);
    static std::string FormatCountBar(UINT width, unsigned long long nIdx, unsigned long long nTotal,
                                      const char* note = nullptr);

    UINT GetTotal() const { return m_nTotal; }

private:
    const UINT m_nTotal;
};
