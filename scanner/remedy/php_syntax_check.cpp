// php -l over a content that is not written anywhere yet: the content goes to a private
// temporary file (mode 0600) that the sandbox's launcher compiles without running it.
#include "remedy/php_syntax_check.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "analysis/sandbox/php_sandbox.h"
#include "analysis/sandbox/sandbox_child.h"
#include "kolt/stdxstringList.h"
#include "kolt/xfile.h"
#include "kolt/xprocess.h"

namespace {

// Compiling one file takes well under a second; the confinement's setup dominates.
constexpr UINT kCheckMs = 30000;

// After the launcher said no confinement can start here, the checks of this long are refused
// without asking it again: a cleaning of many files pays one failing launch, not one per file,
// and a long-running process still notices a sandbox set up later.
constexpr std::chrono::seconds kUnconfinedKept{60};
constexpr const char* kUnconfinedWhy = "no sandbox can confine php on this machine";

using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> s_unconfinedAt{0};  // when the launcher last said so; 0: never

bool RecentlyUnconfined() {
    Clock::rep at = s_unconfinedAt.load();
    return at != 0 && Clock::now() - Clock::time_point(Clock::duration(at)) < kUnconfinedKept;
}

std::mutex s_dirLock;
std::string s_launcherDir;

std::string LauncherDir() {
    std::lock_guard<std::mutex> lock(s_dirLock);
    return s_launcherDir.empty() ? std::string(GetAppPath().c_str()) : s_launcherDir;
}

// A temporary file removed when it goes out of scope.
class TempScript {
public:
    explicit TempScript(std::string_view content) {
        const char* tmp = getenv("TMPDIR");
        m_path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/.teva-syntax-XXXXXX";
        int fd = mkostemp(m_path.data(), O_CLOEXEC);
        if (fd < 0) {
            m_path.clear();
            return;
        }
        bool ok = XWriteAll(fd, content.data(), content.size());
        if (::close(fd) != 0 || !ok) Remove();
    }
    ~TempScript() { Remove(); }
    TempScript(const TempScript&) = delete;
    TempScript& operator=(const TempScript&) = delete;
    const std::string& Path() const { return m_path; }

private:
    void Remove() {
        if (!m_path.empty()) unlink(m_path.c_str());
        m_path.clear();
    }
    std::string m_path;
};

// The interpreter's complaint on one line, without the sandbox's name of the script.
std::string Complaint(std::string said) {
    size_t b = said.find_first_not_of(" \r\n");
    if (b == std::string::npos) return "the sandbox could not start php";
    said = said.substr(b);
    said = said.substr(0, said.find_first_of("\r\n"));
    std::string in = std::string(" in ") + sandbox::kScriptPath;
    if (size_t at = said.find(in); at != std::string::npos) said.erase(at, in.size());
    return said.size() > 300 ? said.substr(0, 300) : said;
}

}  // namespace

bool HoldsPhpCode(std::string_view content) {
    for (size_t at = content.find("<?"); at != std::string_view::npos; at = content.find("<?", at + 2)) {
        std::string_view rest = content.substr(at + 2);
        if (rest.empty() || rest[0] == '=' || rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')
            return true;
        if (rest.size() >= 3 && strncasecmp(rest.data(), "php", 3) == 0) return true;
    }
    return false;
}

bool PhpCompiles(std::string_view content, std::string& why) {
    if (RecentlyUnconfined()) {
        why = kUnconfinedWhy;
        return false;
    }
    TempScript script(content);
    if (script.Path().empty()) {
        why = "no temporary copy could be written to check it";
        return false;
    }
    std::string dir = LauncherDir();
    std::string launcher = dir + "/php";
    if (access(launcher.c_str(), X_OK) != 0) {
        why = "the php launcher " + launcher + " is missing";
        return false;
    }
    CXStringList args;
    args.AddTail("--syntax-check");
    args.AddTail("-c");
    args.AddTail(CXString(dir + "/php.ini"));
    args.AddTail(CXString(script.Path()));
    CXString said;
    if (!RunShell3(launcher.c_str(), args, said, kCheckMs)) {
        why = "the php launcher could not be started";
        return false;
    }
    std::string answer(said.c_str());
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    if (answer == sandbox::kSyntaxOk) return true;
    if (answer == sandbox::kNoConfinement) {
        s_unconfinedAt = Clock::now().time_since_epoch().count();
        why = kUnconfinedWhy;
        return false;
    }
    why = Complaint(answer);
    return false;
}

void SetPhpLauncherDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(s_dirLock);
    s_launcherDir = dir;
    s_unconfinedAt = 0;  // another launcher is asked afresh
}
