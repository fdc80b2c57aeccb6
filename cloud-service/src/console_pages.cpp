// The console's HTML.
#include "console_pages.h"

#include "form.h"
#include "html.h"

namespace tevacloud {

const char* const kConsoleStylesheet = R"CSS(
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #1d232a; background: #f6f7f9; }
header { background: #22303c; color: #fff; padding: 10px 20px; display: flex; gap: 20px; align-items: center; }
header a { color: #dde6ee; text-decoration: none; font-weight: 600; }
header form { margin-left: auto; }
main { padding: 16px 20px; }
h1 { font-size: 20px; margin: 4px 0 12px; }
table { border-collapse: collapse; background: #fff; width: 100%; }
th, td { border: 1px solid #d6dbe0; padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #e9edf1; }
td.hash, td.mono { font-family: ui-monospace, monospace; font-size: 12px; word-break: break-all; }
.bad { color: #a61b1b; font-weight: 600; }
.good { color: #1d6b2f; }
.note { color: #5b6670; }
.message { background: #fff8d6; border: 1px solid #e7d68a; padding: 6px 10px; margin-bottom: 12px; }
form.inline { display: inline; }
button { font: inherit; padding: 2px 10px; cursor: pointer; }
.login { max-width: 320px; margin: 80px auto; background: #fff; padding: 20px; border: 1px solid #d6dbe0; }
.login input { width: 100%; box-sizing: border-box; margin: 6px 0 12px; padding: 4px; }
)CSS";

namespace {

std::string CsrfField(const std::string& csrf) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escaped(csrf) + "\">";
}

std::string Page(const std::string& title, const std::string& csrf, const std::string& body) {
    std::string nav;
    if (!csrf.empty())
        nav = "<header><a href=\"/console/\">Machines</a><a href=\"/console/samples\">Samples</a>"
              "<a href=\"/console/tasks\">Tasks</a><form method=\"post\" action=\"/console/logout\">" +
              CsrfField(csrf) + "<button type=\"submit\">Log out</button></form></header>";
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escaped(title) +
           " \u2014 tevacloud</title><link rel=\"stylesheet\" href=\"/console/style.css\"></head><body>" + nav +
           "<main><h1>" + Escaped(title) + "</h1>" + body + "</main></body></html>";
}

std::string Cell(const std::string& text, const char* cls = nullptr) {
    return cls ? "<td class=\"" + std::string(cls) + "\">" + Escaped(text) + "</td>" : "<td>" + Escaped(text) + "</td>";
}

std::string Message(const std::string& message) {
    return message.empty() ? std::string() : "<p class=\"message\">" + Escaped(message) + "</p>";
}

// "a=120&s=2&tm=30&..." as "120 files, 2 found, 30 s".
std::string ScanSummaryText(const std::string& fields) {
    FormFields parsed;
    if (fields.empty() || !ParseForm(fields, parsed)) return "\u2014";
    return FieldValue(parsed, "a") + " files, " + FieldValue(parsed, "s") + " found, " + FieldValue(parsed, "tm") +
           " s";
}

std::string VerdictText(const SampleRow& s) {
    if (s.mark) return *s.mark ? "malicious" : "clean";
    if (!s.verdict) return "pending";
    return s.verdict->malicious ? "malicious" : "clean";
}

// What decided the verdict: the operator, or the rule and the rendering it matched.
std::string DecidedBy(const SampleRow& s) {
    if (s.mark) return "operator mark";
    if (!s.verdict) return "";
    const StoredVerdict& v = *s.verdict;
    if (v.origin == "decoded") {
        size_t at = v.rule.rfind("__php_decode");
        std::string mode = at == std::string::npos ? "" : v.rule.substr(at + 12);
        const char* rendering = mode == "2" ? "deobfuscated PHP" : mode == "3" ? "PHP execution output"
                                : mode == "4" ? "Script Encoder decoding" : "decoded rendering";
        return "rule " + v.rule.substr(0, at) + " on the " + rendering;
    }
    if (v.origin == "rule") return "rule " + v.rule + " on the content";
    if (v.origin == "analysis") return "no confirming rule";
    return v.origin + (v.rule.empty() ? "" : " " + v.rule);
}

// A machine's version of a signed file, set against the published one.
std::string VersionCell(const std::optional<std::string>& version, const std::optional<std::string>& published) {
    if (!version) return Cell("unknown", "note");
    if (version->empty()) return Cell("none", "bad");
    bool current = published && *version == *published;
    return Cell(*version + (current ? " (published)" : " (not the published one)"), current ? "mono good" : "mono bad");
}

std::string MarkButtons(const std::string& csrf, const std::string& hash) {
    std::string forms;
    for (const char* verdict : {"malicious", "clean"})
        forms += "<form class=\"inline\" method=\"post\" action=\"/console/mark\">" + CsrfField(csrf) +
                 "<input type=\"hidden\" name=\"hash\" value=\"" + Escaped(hash) +
                 "\"><input type=\"hidden\" name=\"verdict\" value=\"" + verdict + "\"><button type=\"submit\">Mark " +
                 verdict + "</button></form> ";
    return forms;
}

}  // namespace

std::string LoginPage(const std::string& loginToken, const std::string& message) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Log in \u2014 tevacloud</title>"
           "<link rel=\"stylesheet\" href=\"/console/style.css\"></head><body><form class=\"login\" method=\"post\""
           " action=\"/console/login\"><h1>tevacloud console</h1>" +
           Message(message) + CsrfField(loginToken) +
           "<label for=\"password\">Operator password</label><input id=\"password\" type=\"password\""
           " name=\"password\" autocomplete=\"current-password\" autofocus><button type=\"submit\">Log in</button>"
           "</form></body></html>";
}

std::string MachinesPage(const std::string& csrf, const std::vector<MachineRow>& machines,
                         const std::optional<std::string>& rulesVersion,
                         const std::optional<std::string>& hashListVersion) {
    std::string body = "<p class=\"note\">Published rules: <span class=\"mono\">" +
                       Escaped(rulesVersion.value_or("none")) + "</span> \u00b7 hash list: <span class=\"mono\">" +
                       Escaped(hashListVersion.value_or("none")) + "</span></p>";
    body += "<table><tr><th>Machine</th><th>Hosts</th><th>MAC</th><th>Address</th><th>First seen</th>"
            "<th>Last seen</th><th>Last scan</th><th>Scanned at</th><th>Rules</th><th>Hash list</th></tr>";
    for (const MachineRow& m : machines) {
        body += "<tr><td class=\"mono\"><a href=\"/console/machine?mid=" + QueryEscaped(m.mid) + "\">" +
                Escaped(m.mid) + "</a></td>" + Cell(m.hostList) + Cell(m.mac, "mono") + Cell(m.peer) +
                Cell(TimeText(m.firstSeen)) + Cell(TimeText(m.lastSeen)) + Cell(ScanSummaryText(m.lastScanFields)) +
                Cell(TimeText(m.lastScanAt)) + VersionCell(m.versions.rules, rulesVersion) +
                VersionCell(m.versions.hashList, hashListVersion) + "</tr>";
    }
    if (machines.empty()) body += "<tr><td colspan=\"10\" class=\"note\">No machine has reported yet.</td></tr>";
    return Page("Machines", csrf, body + "</table>");
}

std::string FindingsPage(const std::string& csrf, const MachineRow& machine, const std::vector<FindingRow>& findings) {
    std::string body = "<p class=\"note\">Hosts: " + Escaped(machine.hostList) + " \u00b7 last scan: " +
                       Escaped(ScanSummaryText(machine.lastScanFields)) + "</p>";
    body += "<table><tr><th>Path</th><th>Finding</th><th>Rule</th><th>Reason</th><th>Handled</th><th>Content hash</th>"
            "<th>When</th></tr>";
    for (const FindingRow& f : findings) {
        FormFields fields;
        ParseForm(f.fields, fields);
        std::string type = f.kind == "oneshot" ? "fragment, type " + FieldValue(fields, "yaratype")
                           : f.kind == "handled" ? "handled, kind " + FieldValue(fields, "discover_type")
                                                 : "finding, kind " + FieldValue(fields, "discover_type") + ", type " +
                                                       FieldValue(fields, "yara_type");
        std::string rule = FieldValue(fields, "rulename");
        std::string reason = FieldValue(fields, "yarastr");
        if (reason.empty()) reason = FieldValue(fields, "reason");
        body += "<tr>" + Cell(FieldValue(fields, "filename"), "mono") + Cell(type) + Cell(rule) + Cell(reason) +
                Cell(f.handled ? "yes" : "no") + Cell(f.hash, "hash") + Cell(TimeText(f.received)) + "</tr>";
    }
    if (findings.empty()) body += "<tr><td colspan=\"7\" class=\"note\">No findings from this machine.</td></tr>";
    return Page("Machine " + machine.mid, csrf, body + "</table>");
}

std::string SamplesPage(const std::string& csrf, const std::vector<SampleRow>& samples, const std::string& message) {
    std::string body = Message(message) + "<form method=\"post\" action=\"/console/publish\">" + CsrfField(csrf) +
                       "<p><button type=\"submit\">Publish the hash list</button> <span class=\"note\">from every "
                       "mark: the scanners install it with their next update</span></p></form>";
    body += "<table><tr><th>Content hash</th><th>Size</th><th>From</th><th>First seen</th><th>Verdict</th>"
            "<th>Decided by</th><th>Mark</th></tr>";
    for (const SampleRow& s : samples) {
        std::string verdict = VerdictText(s);
        body += "<tr>" + Cell(s.hash, "hash") + Cell(std::to_string(s.size)) + Cell(s.source) +
                Cell(TimeText(s.firstSeen)) +
                Cell(verdict, verdict == "malicious" ? "bad" : verdict == "clean" ? "good" : nullptr) +
                Cell(DecidedBy(s)) + "<td>" + MarkButtons(csrf, s.hash) + "</td></tr>";
    }
    if (samples.empty()) body += "<tr><td colspan=\"7\" class=\"note\">No sample has been uploaded yet.</td></tr>";
    return Page("Samples", csrf, body + "</table>");
}

std::string TasksPage(const std::string& csrf, const std::vector<TaskRow>& tasks) {
    std::string body = "<table><tr><th>Task</th><th>Kind</th><th>From</th><th>Created</th><th>Members</th>"
                       "<th>State</th></tr>";
    for (const TaskRow& t : tasks) {
        std::string state = t.done ? "done"
                            : t.claimedBy.empty() ? "waiting"
                                                  : "node " + t.claimedBy + " until " + TimeText(t.leaseUntil);
        body += "<tr>" + Cell(t.tid, "hash") + Cell(t.kind) + Cell(t.peer) + Cell(TimeText(t.created)) +
                Cell(std::to_string(t.members)) + Cell(state) + "</tr>";
    }
    if (tasks.empty()) body += "<tr><td colspan=\"6\" class=\"note\">No task yet.</td></tr>";
    return Page("Tasks", csrf, body + "</table>");
}

std::string MessagePage(const std::string& title, const std::string& message) {
    return Page(title, "", Message(message) + "<p><a href=\"/console/login\">Log in</a></p>");
}

}  // namespace tevacloud
