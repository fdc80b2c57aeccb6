// The monitor's loop: file events into the settle queue, settled paths to the judges (fast pass,
// then deep pass), signals read from a descriptor in the same poll.
#include "monitor/monitor_run.h"

#include <poll.h>
#include <syslog.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "alert/alerts.h"
#include "analysis/scanned_file.h"
#include "app/profiles.h"
#include "cloud/async_upload_ex.h"
#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"
#include "engine/registries.h"
#include "engine/scan_record.h"
#include "engine/yara_rules.h"
#include "kolt/xescape.h"
#include "kolt/xfile.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"
#include "kolt/xsettings.h"
#include "engine/exclusions.h"
#include "monitor/event_source.h"
#include "monitor/linked_files.h"
#include "monitor/monitor_judges.h"
#include "monitor/monitor_alerts.h"
#include "monitor/monitor_reports.h"
#include "monitor/settle_queue.h"
#include "store/log_sqlite.h"

namespace {
constexpr unsigned kReporterSlots = 1024;
constexpr int64_t kDefaultSettleMs = 300;
constexpr int64_t kMaxWaitFactor = 10;
// After files were handed to the workers, their findings are written out this often for a while.
constexpr int64_t kFlushEveryMs = 100;
constexpr int64_t kFlushForMs = 5000;
// With a service, the cloud rounds settle contents later (a verdict takes seconds): findings
// recorded meanwhile are made visible within this time.
constexpr int64_t kCloudFlushMs = 1000;
// Files with several names are compared with their last stat this often; the walk that finds
// new ones runs at most this often, and never takes more than 1/kWalkShare of the time.
constexpr int64_t kLinkRecheckMs = 1000;
constexpr int64_t kLinkWalkMinMs = 5000;
constexpr int64_t kWalkShare = 50;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The monitor's keys of pmx.conf (section CloudScanner).
struct MonitorSettings {
    int64_t settleMs = kDefaultSettleMs;     // MonitorSettleMs, within 10 ms .. 10 s
    EventInterface events = EventInterface::Automatic;  // MonitorEvents: auto, fanotify or inotify
};

MonitorSettings ReadMonitorSettings() {
    MonitorSettings out;
    CXSettings s;
    if (!s.Load((GetAppPath() + "/pmx.conf").c_str(), 512)) return out;
    s.SwitchSectionRead("CloudScanner");
    int64_t v = s.GetInt("MonitorSettleMs", int(kDefaultSettleMs));
    out.settleMs = v < 10 ? 10 : v > 10000 ? 10000 : v;
    std::string events = s.GetString("MonitorEvents", "auto").c_str();
    if (!ParseEventInterface(events, out.events))
        fprintf(stderr, "tevascan: MonitorEvents=%s is not auto, fanotify or inotify; auto is used\n",
                EscapeControls(events).c_str());
    return out;
}

// SIGTERM, SIGINT and SIGHUP are written as one byte each to a pipe the loop polls; a handler,
// not a blocked mask, because threads started before the monitor may be the ones that get them.
int s_signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(s_signalPipe[1], &b, 1);
    errno = saved;
}

int SignalPipe() {
    if (pipe2(s_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &sa, nullptr);
    return s_signalPipe[0];
}

// The findings table is created when missing; a scan's findings are kept, the monitor's are
// added to them.
// A first run creates the table as an empty complete run and publishes it at once, so the
// monitor's findings land in the published table, never in a staging table nobody publishes.
void PrepareFindingsTable() {
    if (logdb.tableExists("BackdoorLog")) return;
    logdb.InitBackDoorTable(vLastBD, g_sLastSuspFile);
    logdb.PublishRun();
}

// Each finding is printed as one line and, with a service, queued for its report.
std::atomic<MonitorReports*> s_reports{nullptr};
std::atomic<MonitorAlerts*> s_alerts{nullptr};

void OnFinding(const FoundFile& found) {
    PrintFindingLine(found);
    if (MonitorAlerts* alerts = s_alerts.load()) alerts->Add(found);
    MonitorReports* reports = s_reports.load();
    if (reports && !IsCloudOffline()) reports->Add(found);
}

// The report thread runs for the whole monitor: a reload may configure a service.
class ReportsWhileMonitoring {
public:
    ReportsWhileMonitoring() {
        if (m_reports.Start()) s_reports = &m_reports;
    }
    ~ReportsWhileMonitoring() {
        s_reports = nullptr;
        m_reports.Stop();
        if (uint64_t dropped = m_reports.Dropped())
            printf("tevascan: %llu findings were not reported, too many were waiting for the service\n",
                   (unsigned long long)dropped);
    }
    ReportsWhileMonitoring(const ReportsWhileMonitoring&) = delete;
    ReportsWhileMonitoring& operator=(const ReportsWhileMonitoring&) = delete;

private:
    MonitorReports m_reports;
};

// The service's address and keys as pmx.conf now holds them (a reload may add, change or remove
// the service).
void ReloadCloudSettings() {
    CLOUD_SETTINGS cloud;
    LoadCloudSettings((CloudProgramDir() + "/pmx.conf").c_str(), cloud);
    SetCloudSettings(cloud);
}

// With a service, it learns of this machine when the monitor starts and after each reload.
void ReportHost(CASyncUploadEx& reporter, bool reporting) {
    if (reporting && !IsCloudOffline()) reporter.UploadThisHost();
}

struct HttpInstall {
    HttpInstall() { CHttpHelper::Install(); }
    ~HttpInstall() { CHttpHelper::Uninstall(); }
};

// What a signal asks of the loop.
enum class SignalAsk { None, Stop, Reload };

SignalAsk ReadSignals(int fd) {
    SignalAsk ask = SignalAsk::None;
    unsigned char signo;
    while (read(fd, &signo, 1) == 1) {
        if (signo == SIGHUP && ask == SignalAsk::None) ask = SignalAsk::Reload;
        if (signo == SIGTERM || signo == SIGINT) ask = SignalAsk::Stop;
    }
    return ask;
}

std::vector<std::string> RootList(const BDSCAN_CFG* cfg) {
    std::vector<std::string> roots;
    for (const CXString& dir : cfg->scandirs) roots.emplace_back(dir.c_str());
    return roots;
}
// The root path lies below, for the exclusions; empty when it lies below none.
const std::string* RootOf(const std::vector<std::string>& roots, const std::string& path) {
    const std::string* best = nullptr;
    for (const std::string& root : roots) {
        bool below = root == "/" || (path.compare(0, root.size(), root) == 0 &&
                                     (root.back() == '/' || path.size() == root.size() || path[root.size()] == '/'));
        if (below && (!best || root.size() > best->size())) best = &root;
    }
    return best;
}

// -x and the profile's Exclude key hold for the monitor as for a scan.
void ApplyExclusions(const BDSCAN_CFG* cfg) { g_exclusions = OperatorExclusions(cfg->profileExcludes, cfg->excludeGlobs); }

bool Excluded(const std::vector<std::string>& roots, const std::string& path) {
    if (g_exclusions.Empty()) return false;
    const std::string* root = RootOf(roots, path);
    return root && g_exclusions.ExcludesBelowRoot(*root, path);
}

// Opens the event source the settings ask for and says which one watches.
std::unique_ptr<MonitorEventSource> WatchWith(EventInterface events, const std::vector<std::string>& roots) {
    std::string note;
    std::unique_ptr<MonitorEventSource> source = OpenEventSource(events, roots, note);
    if (!source) {
        fprintf(stderr, "tevascan: the roots cannot be watched (%s); monitor not started\n", note.c_str());
        return nullptr;
    }
    if (!note.empty()) printf("tevascan: %s\n", note.c_str());
    return source;
}

// Files with several names below the roots: compared every second, and looked for by a walk
// whose period grows with its cost.
class LinkWatch {
public:
    explicit LinkWatch(const std::vector<std::string>& roots) : m_roots(roots) {
        m_files.Discover(m_roots, nullptr);
        m_nextRecheck = NowMs() + kLinkRecheckMs;
        m_nextWalk = NowMs() + kLinkWalkMinMs;
    }
    void Note(const std::string& path) { m_files.Note(path); }
    int64_t NextDue() const { return std::min(m_nextRecheck, m_nextWalk); }
    void RunDue(const LinkedFiles::Sink& sink) {
        int64_t now = NowMs();
        if (now >= m_nextRecheck) {
            m_files.Recheck(sink);
            m_nextRecheck = NowMs() + kLinkRecheckMs;
        }
        if (now >= m_nextWalk) {
            m_files.Discover(m_roots, sink);
            int64_t took = NowMs() - now;
            m_nextWalk = NowMs() + std::max(kLinkWalkMinMs, took * kWalkShare);
        }
        if (m_files.Full() && !m_saidFull) {
            m_saidFull = true;
            fprintf(stderr, "tevascan: more than %zu files below the roots have several names; the others are judged only "
                    "when an event below the roots names them\n", LinkedFiles::kMaxTracked);
        }
    }

private:
    std::vector<std::string> m_roots;
    LinkedFiles m_files;
    int64_t m_nextRecheck = 0;
    int64_t m_nextWalk = 0;
    bool m_saidFull = false;
};

// Directories the kernel had no watch left for: said at once (stderr, the system journal, and a
// file in the program directory that the next scan's JSON report carries), and covered by a
// walk of their subtrees, as often as its cost allows, until they can be watched again.
class UnwatchedCover {
public:
    explicit UnwatchedCover(MonitorEventSource& source) : m_source(&source) {
        unlink(MonitorUnwatchedPath().c_str());  // what a killed monitor left
        Check();
    }
    ~UnwatchedCover() { unlink(MonitorUnwatchedPath().c_str()); }
    UnwatchedCover(const UnwatchedCover&) = delete;
    UnwatchedCover& operator=(const UnwatchedCover&) = delete;

    void Use(MonitorEventSource& source) {
        m_source = &source;
        Check();
    }
    // Whether any directory is unwatched; the loop then wakes for the cover.
    int64_t NextDue() const { return m_dirs.empty() ? -1 : m_nextCover; }
    void RunDue(const MonitorEventSource::FileSink& sink) {
        if (m_dirs.empty() || NowMs() < m_nextCover) return;
        int64_t start = NowMs();
        time_t wallStart = time(nullptr);
        m_source->CoverUnwatched(sink, m_coveredUpTo);
        // A second of slack: change times are kept in coarse ticks.
        m_coveredUpTo = wallStart - 1;
        m_nextCover = NowMs() + std::max(kLinkWalkMinMs, (NowMs() - start) * kWalkShare);
        Check();
    }
    // Says what changed since the last word about it.
    void Check() {
        std::vector<std::string> dirs = m_source->UnwatchedDirs();
        if (dirs == m_dirs) return;
        bool first = m_dirs.empty();
        m_dirs = std::move(dirs);
        if (m_dirs.empty()) {
            Say(LOG_NOTICE, "every directory below the roots is watched again");
            unlink(MonitorUnwatchedPath().c_str());
            return;
        }
        if (first) {
            m_coveredUpTo = time(nullptr) - 1;
            m_since = m_coveredUpTo;
            m_nextCover = NowMs() + kLinkWalkMinMs;
        }
        std::string named;
        for (size_t i = 0; i < m_dirs.size() && i < kNamed; ++i) named += (i ? ", " : "") + EscapeControls(m_dirs[i]);
        if (m_dirs.size() > kNamed) named += " and " + std::to_string(m_dirs.size() - kNamed) + " more";
        Say(LOG_WARNING, "inotify watches are used up (raise fs.inotify.max_user_watches): " + std::to_string(m_dirs.size()) +
                             " directories and what is below them are not watched, and are rescanned until they can be: " +
                             named);
        WriteStateFile();
    }

private:
    static constexpr size_t kNamed = 10;

    static void Say(int priority, const std::string& text) {
        fflush(stdout);
        fprintf(stderr, "tevascan: %s\n", text.c_str());
        fflush(stderr);
        syslog(priority, "%s", text.c_str());
    }
    // The time it began, then one directory a line (escaped, so a name cannot add lines).
    void WriteStateFile() const {
        std::string text = std::to_string(static_cast<long long>(m_since)) + "\n";
        for (const std::string& dir : m_dirs) text += EscapeControls(dir) + "\n";
        XReplaceFile(MonitorUnwatchedPath().c_str(), text.data(), text.size(), 0600);
    }

    MonitorEventSource* m_source;
    std::vector<std::string> m_dirs;
    time_t m_since = 0;
    time_t m_coveredUpTo = 0;
    int64_t m_nextCover = 0;
};

void SayWatching(const MonitorEventSource& source, size_t roots) {
    printf("tevascan: monitoring %s below %zu roots\n", source.Describe().c_str(), roots);
    if (!source.Caveat().empty()) printf("tevascan: %s\n", source.Caveat().c_str());
    fflush(stdout);
}
}  // namespace

std::string MonitorUnwatchedPath() { return std::string(GetAppPath().c_str()) + "/monitor.unwatched"; }

bool ReadMonitorUnwatched(time_t& since, std::vector<std::string>& dirs) {
    dirs.clear();
    std::ifstream in(MonitorUnwatchedPath(), std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return false;
    since = static_cast<time_t>(atoll(line.c_str()));
    while (std::getline(in, line))
        if (!line.empty()) dirs.push_back(line);
    return !dirs.empty();
}

int RunMonitor(BDSCAN_CFG* pCfg) {
    int sigFd = SignalPipe();
    if (sigFd < 0) {
        perror("tevascan: signals");
        return 2;
    }
    HttpInstall http;
    g_runStartTime = time(nullptr);
    std::optional<CYaraLibrary> yara;
    yara.emplace();
    ApplyExclusions(pCfg);
    MonitorSettings settings = ReadMonitorSettings();
    std::vector<std::string> roots = RootList(pCfg);
    // A path is judged some time after its event: a directory on the way may be a link by then.
    CScannedFile::ConfineToRoots(roots);
    std::unique_ptr<MonitorEventSource> source = WatchWith(settings.events, roots);
    if (!source) return 2;
    PrepareFindingsTable();
    CASyncUploadEx reporter;
    bool reporting = reporter.Create(kReporterSlots, pCfg->nAsyncPostThreads);
    int status = 0;
    {
        ReportsWhileMonitoring reports;
        MonitorAlerts alerts(*pCfg);
        s_alerts = &alerts;
        SetFindingListener(OnFinding);
        MonitorJudges judges(pCfg);
        if (!judges.Start(reporting ? &reporter : nullptr)) status = 2;
        ReportHost(reporter, reporting);
        SayWatching(*source, roots.size());
        SettleQueue settle(settings.settleMs, settings.settleMs * kMaxWaitFactor);
        LinkWatch links(roots);
        UnwatchedCover unwatched(*source);
        int64_t flushUntil = 0;
        int flushedFindings = g_backdoorcount.load();
        while (status == 0) {
            int64_t due = settle.NextDue();
            int64_t now = NowMs();
            int64_t wait = due < 0 ? -1 : std::max<int64_t>(0, due - now);
            if (now < flushUntil && (wait < 0 || wait > kFlushEveryMs)) wait = kFlushEveryMs;
            if (!IsCloudOffline() && (wait < 0 || wait > kCloudFlushMs)) wait = kCloudFlushMs;
            // Files waiting for room with the workers are handed on as it frees up.
            if (judges.Backlog() > 0 && (wait < 0 || wait > kFlushEveryMs)) wait = kFlushEveryMs;
            int64_t linksDue = std::max<int64_t>(0, links.NextDue() - now);
            if (wait < 0 || wait > linksDue) wait = linksDue;
            if (unwatched.NextDue() >= 0 && (wait < 0 || wait > unwatched.NextDue() - now))
                wait = std::max<int64_t>(0, unwatched.NextDue() - now);
            int timeout = int(wait);
            struct pollfd fds[2] = {{source->Fd(), POLLIN, 0}, {sigFd, POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                SignalAsk ask = ReadSignals(sigFd);
                if (ask == SignalAsk::Stop) break;
                if (ask == SignalAsk::Reload) {
                    judges.Stop();
                    ReloadCloudSettings();
                    GetBeginningProfiles(pCfg);
                    ApplyExclusions(pCfg);
                    MonitorSettings reread = ReadMonitorSettings();
                    // A new interface watches before the old one is let go, so nothing is missed
                    // in between; when it cannot start, the old one stays.
                    if (reread.events != settings.events) {
                        if (std::unique_ptr<MonitorEventSource> other = WatchWith(reread.events, roots)) {
                            source = std::move(other);
                            unwatched.Use(*source);
                            SayWatching(*source, roots.size());
                        }
                    }
                    settings = reread;
                    if (!judges.Start(reporting ? &reporter : nullptr)) status = 2;
                    ReportHost(reporter, reporting);
                    settle = SettleQueue(settings.settleMs, settings.settleMs * kMaxWaitFactor);
                    printf("tevascan: rules and settings reloaded\n");
                    fflush(stdout);
                    continue;  // the descriptor polled may be gone
                }
            }
            if (fds[0].revents & POLLIN) {
                int64_t now = NowMs();
                uint64_t overflows = source->Overflows();
                source->ReadEvents([&](const std::string& path) {
                    if (Excluded(roots, path)) return;
                    links.Note(path);
                    settle.Touch(path, now);
                });
                unwatched.Check();
                if (source->Overflows() != overflows) {
                    printf("tevascan: events were lost; every file below the roots is judged again\n");
                    fflush(stdout);
                }
            }
            auto touch = [&](const std::string& path) {
                if (!Excluded(roots, path)) settle.Touch(path, NowMs());
            };
            links.RunDue(touch);
            unwatched.RunDue(touch);
            std::vector<std::string> ready = settle.TakeReady(NowMs());
            for (const std::string& path : ready) judges.Judge(path);
            judges.Feed();
            // The workers record as they finish; what they found is made visible promptly.
            if (!ready.empty() || judges.InFlight() > 0 || judges.Backlog() > 0) flushUntil = NowMs() + kFlushForMs;
            int recorded = g_backdoorcount.load();
            if (NowMs() < flushUntil + kFlushEveryMs || recorded != flushedFindings) {
                logdb.FlushFindings();
                flushedFindings = recorded;
            }
        }
        judges.Stop();
        SetFindingListener(nullptr);
        s_alerts = nullptr;
    }
    if (reporting) {
        reporter.NotifyQuit(XSEM_WAIT_FOREVER);
        reporter.WaitForQuit();
    }
    logdb.FlushFindings();
    // Each finding was reported as it was recorded.
    all_result_clear(false);
    if (uint64_t failed = FailedAlerts()) printf("tevascan: %llu alerts could not be sent\n", (unsigned long long)failed);
    printf("tevascan: monitor stopped\n");
    return status;
}
