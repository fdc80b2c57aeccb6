// init, mark, publish-rules, publish-hashlist, set-profile and stats.
#include "commands.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "access.h"
#include "cloud/update_statement.h"
#include "console_auth.h"
#include "hashlist_publish.h"
#include "notifier.h"
#include "data_dir.h"
#include "files.h"
#include "kolt/xsettings.h"
#include "published.h"
#include "rule_set.h"
#include "signing.h"
#include "storage.h"

namespace tevacloud {

namespace {

// 256 MiB (268,435,456 bytes), the read bound passed to ReadWholeFile for a compiled rule file.
constexpr size_t kMaxRuleFile = 256u * 1024 * 1024;
// 64 KiB (65,536 bytes), the read bound for a profile file.
constexpr size_t kMaxProfile = 64u * 1024;

// Prints the reason on standard error after the program's prefix and gives exit status 1, so each
// command can end with return Fail(...).
int Fail(const std::string& what) {
    fprintf(stderr, "tevacloud: %s\n", what.c_str());
    return 1;
}

// An initialised data directory and its database, opened (and migrated) for one command.
class COpened {
public:
    // Members are built in declaration order, so dir and storage exist before published is
    // constructed from them; published must stay declared after both. The database is opened only
    // in an initialised directory. Any failure leaves its reason in error instead of throwing, so
    // callers check ok() before using a member.
    explicit COpened(const ServiceLocation& at) : dir(at.dataDir), published(dir, storage) {
        if (!dir.IsInitialised()) {
            error = "not an initialised data directory";
            return;
        }
        std::string why;
        if (!storage.Open(dir.DatabaseTarget(at.database), why)) error = "cannot open the database: " + why;
    }
    bool ok() const { return error.empty(); }

    CDataDir dir;
    CStorage storage;
    CPublishedFiles published;
    std::string error;
};

// One line of standard input; on a terminal the typed characters are not shown.
bool ReadSecretLine(const char* prompt, std::string& line) {
    // Only a terminal gets the prompt and has echo switched off; piped input is read silently as
    // it comes.
    bool terminal = isatty(STDIN_FILENO);
    struct termios saved {};
    if (terminal) {
        fputs(prompt, stderr);
        tcgetattr(STDIN_FILENO, &saved);
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards anything typed before echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool read = static_cast<bool>(std::getline(std::cin, line));
    // Echo is restored whether or not a line was read, so an end of input never leaves the
    // terminal silent.
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        fputs("\n", stderr);
    }
    // Drops a carriage return left by CRLF line ends, so a password piped from such a file matches
    // the one typed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return read;
}

}  // namespace

int CommandInit(const ServiceLocation& at) {
    CDataDir dir(at.dataDir);
    // If either file exists the command is refused, so a rerun never replaces a key pair or token
    // that is already in use.
    if (IsRegularFile(dir.SecretKey()) || IsRegularFile(dir.TokenFile()))
        return Fail("the data directory is initialised already; its key pair and token are kept");
    if (!dir.CreateLayout()) return Fail("cannot create the data directory");
    std::string publicKey;
    std::string token = NewAccessToken();
    // The key pair and token are written before the database is opened. If opening then fails they
    // stay on disk, and the check above refuses a second run.
    if (!CreateUpdateKeys(dir, publicKey) || !WriteNewSecretFile(dir.TokenFile(), token + "\n"))
        return Fail("cannot create the key pair or the token");
    CStorage storage;
    std::string error;
    if (!storage.Open(dir.DatabaseTarget(at.database), error)) return Fail("cannot create the database: " + error);
    // The public key and token are printed once, on standard output, as Name=value lines.
    printf("UpdateKey=%s\nAccessToken=%s\n", publicKey.c_str(), token.c_str());
    return 0;
}

int CommandMark(const ServiceLocation& at, const std::string& hash, const std::string& verdict) {
    // Both arguments are checked before the database is opened, so bad input never touches it.
    if (!IsLowerHex32(hash)) return Fail("a content hash is 32 lower-case hex digits");
    if (verdict != "malicious" && verdict != "clean") return Fail("the verdict is malicious or clean");
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    // The mark is stored as a bool: true for malicious, false for clean.
    return opened.storage.PutMark(hash, verdict == "malicious") ? 0 : Fail("cannot store the mark");
}

int CommandPublishRules(const ServiceLocation& at, const std::string& ruleFile) {
    CYaraLibrary yara;
    std::string bytes;
    // The file is read whole and checked as loadable rules before the data directory is opened, so
    // a rejected file changes nothing.
    if (!ReadWholeFile(ruleFile, bytes, kMaxRuleFile)) return Fail("cannot read the rule file");
    if (!yara.ok() || !IsLoadableRuleFile(bytes)) return Fail("the file is not a compiled rule file");
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    // Publishes the exact bytes that passed the check as static.dat, of kind kUpdateKindRules.
    return PublishSignedFile(opened.dir, opened.published, "static.dat", kUpdateKindRules, bytes)
               ? 0
               : Fail("cannot publish the rule file");
}


int CommandPublishHashList(const ServiceLocation& at) {
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    std::string error;
    HashListCounts counts;
    // PublishHashList fills counts on success and error on failure; the counts are printed only
    // after it has succeeded.
    if (!PublishHashList(opened.dir, opened.storage, opened.published, counts, error)) return Fail(error);
    printf("published %zu known-bad and %zu white-listed hash keys\n", counts.black, counts.white);
    return 0;
}

int CommandSetProfile(const ServiceLocation& at, const std::string& profileFile) {
    std::string bytes;
    CXSettings settings;
    // The bytes are bounded by kMaxProfile. settings.Load reads the same path again only as a
    // parse check, and the bytes read first are the ones published.
    if (!ReadWholeFile(profileFile, bytes, kMaxProfile) || !settings.Load(profileFile.c_str(), 512))
        return Fail("cannot read the profile as a settings file");
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    return PublishSignedFile(opened.dir, opened.published, "quorvel_online.conf", kUpdateKindProfile, bytes)
               ? 0
               : Fail("cannot store the profile");
}

int CommandStats(const ServiceLocation& at) {
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    ServiceStats s = opened.storage.Stats();
    // Each counter is cast to long long to match %lld, whatever its declared type.
    printf("machines=%lld\nscans=%lld\nfindings=%lld\nsamples=%lld\nverdicts=%lld\nmalicious=%lld\npending_tasks=%lld\n",
           static_cast<long long>(s.machines), static_cast<long long>(s.scans), static_cast<long long>(s.findings),
           static_cast<long long>(s.samples), static_cast<long long>(s.verdicts), static_cast<long long>(s.malicious),
           static_cast<long long>(s.pendingTasks));
    return 0;
}

int CommandSetPassword(const ServiceLocation& at) {
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    std::string password, again, error;
    if (!ReadSecretLine("Console password: ", password)) return Fail("no password given on standard input");
    // The second entry is asked for only on a terminal; piped input gives the password once.
    if (isatty(STDIN_FILENO) && (!ReadSecretLine("Again: ", again) || again != password))
        return Fail("the two passwords differ");
    // Length rules and hashing are done in SetConsolePassword, whose error text is printed
    // unchanged.
    if (!SetConsolePassword(opened.storage, password, error)) return Fail(error);
    return 0;
}

int CommandSetNotify(const ServiceLocation& at, const std::map<std::string, std::string>& options) {
    COpened opened(at);
    if (!opened.ok()) return Fail(opened.error);
    // Starts from the stored settings, so options not given keep their values.
    NotifySettings s = ReadNotifySettings(opened.storage);
    // Copies an option's value into the field only when the option was given, and tells whether it
    // was.
    auto given = [&](const char* name, std::string& value) {
        auto found = options.find(name);
        if (found != options.end()) value = found->second;
        return found != options.end();
    };
    given("--webhook", s.webhook);
    given("--mail", s.mail);
    given("--sendmail", s.sendmail);
    std::string every;
    if (given("--every", every)) {
        int seconds = atoi(every.c_str());
        // The digit check rejects signs, spaces and trailing text that atoi would skip or accept.
        // For example, "300" gives 300, "0" and "90000" fail the range, and "+5" fails the digits.
        if (every.empty() || every.find_first_not_of("0123456789") != std::string::npos || seconds < 1 ||
            seconds > 86400)
            return Fail("--every takes 1 to 86400 seconds");
        s.everySeconds = seconds;
    }
    if (!s.webhook.empty() && !ValidWebhook(s.webhook)) return Fail("--webhook takes an http:// or https:// URL");
    if (!s.mail.empty() && !ValidMailList(s.mail)) return Fail("--mail takes addresses separated by commas");
    // Checked whether or not --sendmail was given, so the stored value must also be an absolute
    // path, or nothing is saved.
    if (s.sendmail.empty() || s.sendmail.front() != '/') return Fail("--sendmail takes the program's absolute path");
    if (!SaveNotifySettings(opened.storage, s)) return Fail("cannot store the notification settings");
    // Prints every setting after saving, including those left unchanged.
    printf("webhook=%s\nmail=%s\nsendmail=%s\nevery=%lld\n", s.webhook.c_str(), s.mail.c_str(), s.sendmail.c_str(),
           static_cast<long long>(s.everySeconds));
    return 0;
}

}  // namespace tevacloud
