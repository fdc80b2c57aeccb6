// Progress bar drawing: each update moves the cursor up one line first, so successive updates
// redraw the same line.
#include "app/console_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Below this width there is no room for a bar; only the percentage is printed.
constexpr UINT kMinBarWidth = 32;

std::string BarOf(int filled, int width) {
    if (filled > width) filled = width;
    if (filled < 0) filled = 0;
    return std::string(size_t(filled), '>') + std::string(size_t(width - filled), ' ');
}

std::string ShortForm(double ratio, const char* note = nullptr) {
    char line[128];
    if (note && *note)
        snprintf(line, sizeof(line), "\033[1A  %3d%% completed, %s.\n", int(ratio * 100), note);
    else
        snprintf(line, sizeof(line), "\033[1A  %3d%% completed.\n", int(ratio * 100));
    return line;
}
}  // namespace

UINT CConsoleProcessBar::GetTtyWidth() {
    // One system call, no child process: the bar is redrawn twice a second during the scan, and
    // asking at every redraw follows a resized window. Either output stream may be the terminal.
    for (int fd : {STDERR_FILENO, STDOUT_FILENO}) {
        struct winsize size{};
        if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    }
    return 0;
}

std::string CConsoleProcessBar::FormatNamedBar(UINT width, const char* szShortName, double percent) {
    if (width < kMinBarWidth) return ShortForm(percent);
    int barWidth = int(width) - 24;
    std::string bar = BarOf(int(percent * barWidth), barWidth);
    std::string line(bar.size() + 128, '\0');
    int n = snprintf(line.data(), line.size(), "\033[1A %s [%s] %3d%%\n", szShortName ? szShortName : "",
                     bar.c_str(), int(percent * 100));
    line.resize(n > 0 ? size_t(n) < line.size() ? size_t(n) : line.size() - 1 : 0);
    return line;
}

std::string CConsoleProcessBar::FormatCountBar(UINT width, unsigned long long nIdx, unsigned long long nTotal,
                                               const char* note) {
    double ratio = double(nIdx) / double(nTotal);
    std::string suffix = note && *note ? std::string(" ") + note : std::string();
    if (width < kMinBarWidth + suffix.size()) return ShortForm(ratio, note);
    char counter[64];
    snprintf(counter, sizeof(counter), "%llu/%llu", nIdx, nTotal);
    int barWidth = int(width) - 32 - int(suffix.size());
    std::string bar = BarOf(int(ratio * barWidth), barWidth);
    std::string line(bar.size() + suffix.size() + 128, '\0');
    int n = snprintf(line.data(), line.size(), "\033[1A %-23.23s [%s] %3d%%%s", counter, bar.c_str(),
                     int(ratio * 100), suffix.c_str());
    line.resize(n > 0 ? size_t(n) < line.size() ? size_t(n) : line.size() - 1 : 0);
    return line;
}

void CConsoleProcessBar::UpdateEx(const char* szShortName, double percent) {
    std::string line = FormatNamedBar(GetTtyWidth(), szShortName, percent);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

void CConsoleProcessBar::UpdateEx(unsigned long long nIdx, unsigned long long nTotal, const char* note) {
    std::string line = FormatCountBar(GetTtyWidth(), nIdx, nTotal, note);
    fputs(line.c_str(), stderr);
    fflush(stderr);
}
