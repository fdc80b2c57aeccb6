// The process-table walk of web server detection: listing /proc against opening the status
// file of every possible process id up to the kernel's limit, and the whole detection.
#include <benchmark/benchmark.h>

#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "discovery/process_scan.h"
#include "discovery/web_server_detector.h"

namespace {
int KernelPidLimit() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    int limit = 32768;
    in >> limit;
    return limit;
}

// Reads the first bytes of a status file, as the scan does for each process.
bool TouchStatus(int pid) {
    char path[64], buf[1023];
    snprintf(path, sizeof(path), "/proc/%d/status", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read_any = read(fd, buf, sizeof(buf)) > 0;
    close(fd);
    return read_any;
}

void BM_ListedProcesses(benchmark::State& state) {
    size_t seen = 0;
    for (auto _ : state) {
        std::vector<int> pids;
        ListProcessIds("/proc", pids);
        seen = 0;
        for (int pid : pids) seen += TouchStatus(pid);
    }
    state.counters["processes"] = static_cast<double>(seen);
}
BENCHMARK(BM_ListedProcesses)->Unit(benchmark::kMillisecond);

void BM_EveryPossibleId(benchmark::State& state) {
    const int limit = KernelPidLimit();
    size_t seen = 0;
    for (auto _ : state) {
        seen = 0;
        for (int pid = 1; pid < limit; ++pid) seen += TouchStatus(pid);
    }
    state.counters["processes"] = static_cast<double>(seen);
    state.counters["pid_max"] = limit;
}
BENCHMARK(BM_EveryPossibleId)->Unit(benchmark::kMillisecond);

void BM_DetectServerTypes(benchmark::State& state) {
    CWebServerDectector detector;
    size_t servers = 0;
    for (auto _ : state) {
        CWebServerDectector::WebServerInfoList list;
        detector.DetectServerTypes(list);
        servers = list.size();
    }
    state.counters["server_processes"] = static_cast<double>(servers);
}
BENCHMARK(BM_DetectServerTypes)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
