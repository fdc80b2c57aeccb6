// The console's HTML.
#include "console_pages.h"

#include "finding_words.h"
#include "form.h"
#include "html.h"

namespace tevacloud {

// The class names it styles (bad, good, note, message, overdue, state-new, pager, filter, inline,
// login) are the ones the page builders below write.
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
form.filter { margin-bottom: 12px; display: flex; gap: 8px; align-items: center; flex-wrap: wrap; }
tr.overdue td { background: #fff1f1; }
.state-new { color: #a61b1b; font-weight: 600; }
.pager { margin-top: 12px; }
button { font: inherit; padding: 2px 10px; cursor: pointer; }
.login { max-width: 320px; margin: 80px auto; background: #fff; padding: 20px; border: 1px solid #d6dbe0; }
.login input { width: 100%; box-sizing: border-box; margin: 6px 0 12px; padding: 4px; }
)CSS";

namespace {

// Every posting form carries the session's token in a field named csrf, escaped like all text put
// into attributes.
std::string CsrfField(const std::string& csrf) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escaped(csrf) + "\">";
}

std::string Page(const std::string& title, const std::string& csrf, const std::string& body) {
    std::string nav;
    // The navigation and its log-out form appear only when a CSRF token is given, that is, on a
    // logged-in session's pages; MessagePage passes none.
    if (!csrf.empty())
        nav = "<header><a href=\"/console/\">Machines</a><a href=\"/console/findings\">Findings</a>"
              "<a href=\"/console/samples\">Samples</a>"
              "<a href=\"/console/tasks\">Tasks</a><form method=\"post\" action=\"/console/logout\">" +
              CsrfField(csrf) + "<button type=\"submit\">Log out</button></form></header>";
    // The title is escaped in both places, but body is inserted as it is, so callers must escape
    // everything they put in it.
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escaped(title) +
           " \u2014 tevacloud</title><link rel=\"stylesheet\" href=\"/console/style.css\"></head><body>" + nav +
           "<main><h1>" + Escaped(title) + "</h1>" + body + "</main></body></html>";
}

std::string Cell(const std::string& text, const char* cls = nullptr) {
    // The text is escaped; cls is inserted raw, so only literal class names are passed.
    return cls ? "<td class=\"" + std::string(cls) + "\">" + Escaped(text) + "</td>" : "<td>" + Escaped(text) + "</td>";
}

std::string Message(const std::string& message) {
    // An empty message adds nothing to the page.
    return message.empty() ? std::string() : "<p class=\"message\">" + Escaped(message) + "</p>";
}

// "a=120&s=2&tm=30&..." as "120 files, 2 found, 30 s".
std::string ScanSummaryText(const std::string& fields) {
    FormFields parsed;
    // An empty or unparsable field string shows as an em dash.
    if (fields.empty() || !ParseForm(fields, parsed)) return "\u2014";
    return FieldValue(parsed, "a") + " files, " + FieldValue(parsed, "s") + " found, " + FieldValue(parsed, "tm") +
           " s";
}

std::string VerdictText(const SampleRow& s) {
    // An operator's mark outranks any stored verdict; with neither, the sample is pending.
    if (s.mark) return *s.mark ? "malicious" : "clean";
    if (!s.verdict) return "pending";
    return s.verdict->malicious ? "malicious" : "clean";
}

// What decided the verdict: the operator, or the rule and the rendering it matched.
std::string DecidedBy(const SampleRow& s) {
    if (s.mark) return "operator mark";
    if (!s.verdict) return "";
    const StoredVerdict& v = *s.verdict;
    // A decoded match is named as the rule, then __php_decode, then a mode; 12 is the length of
    // "__php_decode". For example, "Foo__php_decode3" gives at 3 and mode "3", so the text reads
    // "rule Foo on the PHP execution output".
    if (v.origin == "decoded") {
        size_t at = v.rule.rfind("__php_decode");
        // Without the suffix, at is npos, so mode is empty, substr(0, at) keeps the whole rule,
        // and the text ends with "decoded rendering".
        std::string mode = at == std::string::npos ? "" : v.rule.substr(at + 12);
        const char* rendering = mode == "2" ? "deobfuscated PHP" : mode == "3" ? "PHP execution output"
                                : mode == "4" ? "Script Encoder decoding" : "decoded rendering";
        return "rule " + v.rule.substr(0, at) + " on the " + rendering;
    }
    if (v.origin == "rule") return "rule " + v.rule + " on the content";
    if (v.origin == "analysis") return "no confirming rule";
    // Any other origin is shown by its own name, followed by the rule when there is one.
    return v.origin + (v.rule.empty() ? "" : " " + v.rule);
}

// A machine's version of a signed file, set against the published one.
std::string VersionCell(const std::optional<std::string>& version, const std::optional<std::string>& published) {
    // No reported version shows as unknown; an empty version shows as none and is marked bad.
    if (!version) return Cell("unknown", "note");
    if (version->empty()) return Cell("none", "bad");
    // With nothing published, every version reads as not the published one.
    bool current = published && *version == *published;
    return Cell(*version + (current ? " (published)" : " (not the published one)"), current ? "mono good" : "mono bad");
}

std::string MarkButtons(const std::string& csrf, const std::string& hash) {
    std::string forms;
    // Two one-button forms, each posting the hash with a fixed verdict to /console/mark; the
    // verdicts are literals, so they go in unescaped.
    for (const char* verdict : {"malicious", "clean"})
        forms += "<form class=\"inline\" method=\"post\" action=\"/console/mark\">" + CsrfField(csrf) +
                 "<input type=\"hidden\" name=\"hash\" value=\"" + Escaped(hash) +
                 "\"><input type=\"hidden\" name=\"verdict\" value=\"" + verdict + "\"><button type=\"submit\">Mark " +
                 verdict + "</button></form> ";
    return forms;
}

}  // namespace

// The login form has no navigation and carries loginToken as its csrf field because no session
// exists yet; any message is shown above the password field.
std::string LoginPage(const std::string& loginToken, const std::string& message) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Log in \u2014 tevacloud</title>"
           "<link rel=\"stylesheet\" href=\"/console/style.css\"></head><body><form class=\"login\" method=\"post\""
           " action=\"/console/login\"><h1>tevacloud console</h1>" +
           Message(message) + CsrfField(loginToken) +
           "<label for=\"password\">Operator password</label><input id=\"password\" type=\"password\""
           " name=\"password\" autocomplete=\"current-password\" autofocus><button type=\"submit\">Log in</button>"
           "</form></body></html>";
}

namespace {

std::string SortLink(const MachinesView& view, const char* key, const char* label) {
    // The filter is query-escaped for the URL and then HTML-escaped for the attribute, hence &amp;
    // between parameters; the link keeps the current filter and overdue choice.
    std::string href = "/console/?sort=" + std::string(key) + "&amp;q=" + Escaped(QueryEscaped(view.filter)) +
                       (view.overdueOnly ? "&amp;overdue=1" : "");
    // The active sort column gets a down-pointing marker.
    return "<th><a href=\"" + href + "\">" + label + (view.sort == key ? " \u25be" : "") + "</a></th>";
}

std::string MachineLink(const std::string& mid, const std::string& text) {
    // Escaped twice, as in SortLink: first for the URL, then for the attribute.
    return "<a href=\"/console/machine?mid=" + Escaped(QueryEscaped(mid)) + "\">" + Escaped(text) + "</a>";
}

std::string LastScanText(const MachineRow& m) {
    // A last-scan time of 0 reads as never.
    if (m.lastScanAt == 0) return "never";
    return TimeText(m.lastScanAt) + ": " + ScanSummaryText(m.lastScanFields);
}

}  // namespace

std::string MachinesPage(const std::string& csrf, const std::vector<MachineRow>& machines,
                         const std::optional<std::string>& rulesVersion,
                         const std::optional<std::string>& hashListVersion, const MachinesView& view) {
    // Each published version shows as none when nothing has been published.
    std::string body = "<p class=\"note\">Published rules: <span class=\"mono\">" +
                       Escaped(rulesVersion.value_or("none")) + "</span> \u00b7 hash list: <span class=\"mono\">" +
                       Escaped(hashListVersion.value_or("none")) + "</span> \u00b7 overdue: no complete scan in " +
                       std::to_string(view.overdueHours) + " hours</p>";
    // The sort is kept in a hidden field, so filtering does not reset it.
    body += "<form class=\"filter\" method=\"get\" action=\"/console/\"><input type=\"hidden\" name=\"sort\" value=\"" +
            Escaped(view.sort) + "\"><label>Filter <input name=\"q\" value=\"" + Escaped(view.filter) +
            "\" placeholder=\"host, system, program, address\"></label><label><input type=\"checkbox\" name=\"overdue\""
            " value=\"1\"" + (view.overdueOnly ? " checked" : "") +
            "> overdue only</label><button type=\"submit\">Show</button></form>";
    body += "<table><tr>" + SortLink(view, "host", "Host name") + "<th>System</th>" +
            SortLink(view, "program", "Program") + "<th>Rules</th><th>Hash list</th>" +
            SortLink(view, "scan", "Last scan") + SortLink(view, "contact", "Last contact") +
            "<th>Address</th><th>Machine</th></tr>";
    for (const MachineRow& m : machines) {
        // A machine that never scanned has lastScanAt 0, so it counts as overdue whenever
        // overdueBefore is positive.
        bool overdue = m.lastScanAt < view.overdueBefore;
        std::string host = m.identity.hostname.empty() ? "(not yet named)" : m.identity.hostname;
        body += std::string("<tr") + (overdue ? " class=\"overdue\"" : "") + "><td>" + MachineLink(m.mid, host) +
                "</td>" + Cell(m.identity.os) + Cell(m.identity.program) +
                VersionCell(m.versions.rules, rulesVersion) + VersionCell(m.versions.hashList, hashListVersion) +
                "<td>" + Escaped(LastScanText(m)) + (overdue ? " <span class=\"bad\">overdue</span>" : "") + "</td>" +
                Cell(TimeText(m.lastSeen)) + Cell(m.peer) + Cell(m.mid, "mono") + "</tr>";
    }
    // colspan 9 spans the nine columns of the header row.
    if (machines.empty()) body += "<tr><td colspan=\"9\" class=\"note\">No machine matches.</td></tr>";
    return Page("Machines", csrf, body + "</table>");
}

namespace {

std::string HiddenField(const char* name, const std::string& value) {
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + Escaped(value) + "\">";
}

// A button posting one action on a finding, returning to the page it was pressed on.
std::string ActionButton(const std::string& csrf, const char* action, const FindingRow& f, const char* label,
                         const std::string& back) {
    // Each action posts the finding's id and back, the URL of the page the button was pressed on.
    return std::string("<form class=\"inline\" method=\"post\" action=\"/console/finding/") + action + "\">" +
           CsrfField(csrf) + HiddenField("id", std::to_string(f.id)) + HiddenField("back", back) +
           "<button type=\"submit\">" + label + "</button></form> ";
}

std::string FindingActions(const std::string& csrf, const FindingRow& f, const std::string& back) {
    std::string actions;
    // new and reviewed toggle into each other. A false alarm offers only its undo, so the early
    // return skips the false-alarm button.
    if (f.state == "new") actions += ActionButton(csrf, "reviewed", f, "Mark reviewed", back);
    if (f.state == "reviewed") actions += ActionButton(csrf, "new", f, "Mark new", back);
    if (f.state == "false_alarm") return actions + ActionButton(csrf, "undo-false-alarm", f, "Undo false alarm", back);
    // Only a finding with a content hash can be marked as a false alarm.
    if (!f.record.hash.empty()) actions += ActionButton(csrf, "false-alarm", f, "Mark as false alarm", back);
    return actions;
}

std::string StateCell(const FindingRow& f) {
    std::string text = FindingStateText(f.state);
    // Who marked a false alarm, and when, is shown only when it was recorded.
    if (f.state == "false_alarm" && !f.markedBy.empty())
        text += " (marked by " + f.markedBy + ", " + TimeText(f.markedAt) + ")";
    return Cell(text, f.state == "new" ? "state-new" : nullptr);
}

// The query string of a findings page with its filters, starting after "?".
std::string FindingsQuery(const FindingQuery& q, int64_t before) {
    // The values are only query-escaped; each caller HTML-escapes the whole string where it is
    // written, as the back field and the pager link do.
    std::string query = "mid=" + QueryEscaped(q.mid) + "&rule=" + QueryEscaped(q.rule) + "&state=" + QueryEscaped(q.state);
    // before is left out when it is 0 or less, as on the first page.
    if (before > 0) query += "&before=" + std::to_string(before);
    return query;
}

std::string StateOption(const std::string& chosen, const char* value, const char* label) {
    // An empty value stands for any state.
    return std::string("<option value=\"") + value + "\"" + (chosen == value ? " selected" : "") + ">" + label +
           "</option>";
}

std::string FindingsFilter(const FindingQuery& q, bool oneMachine) {
    std::string form = "<form class=\"filter\" method=\"get\" action=\"" +
                       std::string(oneMachine ? "/console/machine" : "/console/findings") + "\">";
    // On a machine's page the machine is a hidden field, so filtering stays on that machine.
    form += oneMachine ? HiddenField("mid", q.mid)
                       : "<label>Machine <input name=\"mid\" value=\"" + Escaped(q.mid) + "\"></label>";
    form += "<label>Rule <input name=\"rule\" value=\"" + Escaped(q.rule) + "\"></label><label>State <select name=\"state\">" +
            StateOption(q.state, "", "any") + StateOption(q.state, "new", "new") +
            StateOption(q.state, "reviewed", "reviewed") + StateOption(q.state, "false_alarm", "false alarm") +
            StateOption(q.state, "handled", "handled") + "</select></label><button type=\"submit\">Show</button></form>";
    return form;
}

}  // namespace

std::string FindingsPage(const std::string& csrf, const std::vector<FindingRow>& findings, const FindingsView& view,
                         const std::optional<MachineRow>& machine) {
    const char* path = machine ? "/console/machine" : "/console/findings";
    // back carries the current filters and page position, so an action returns to the same page of
    // findings.
    std::string back = std::string(path) + "?" + FindingsQuery(view.query, view.query.beforeId);
    std::string body = Message(view.message);
    if (machine)
        body += "<p class=\"note\">" + Escaped(machine->identity.hostname) + " \u00b7 " +
                Escaped(machine->identity.os) + " \u00b7 tevascan " + Escaped(machine->identity.program) +
                " \u00b7 last scan: " + Escaped(LastScanText(*machine)) + " \u00b7 identifier <span class=\"mono\">" +
                Escaped(machine->mid) + "</span></p>";
    body += FindingsFilter(view.query, machine.has_value());
    body += "<table><tr><th>When</th>" + std::string(machine ? "" : "<th>Machine</th>") +
            "<th>Path</th><th>Finding</th><th>Reason</th><th>Suggestion</th><th>State</th><th>Content hash</th>"
            "<th>Actions</th></tr>";
    for (const FindingRow& f : findings) {
        // A finding from a machine without a host name shows the machine identifier instead.
        std::string host = f.hostname.empty() ? f.record.mid : f.hostname;
        body += "<tr>" + Cell(TimeText(f.received)) + (machine ? "" : "<td>" + MachineLink(f.record.mid, host) + "</td>") +
                Cell(f.record.path, "mono") + Cell(FindingKindText(f.record.discoverType, f.record.yaraType)) +
                Cell(FindingReasonText(f.record)) + Cell(FindingSuggestionText(f.record.yaraType)) + StateCell(f) +
                Cell(f.record.hash, "hash") + "<td>" + FindingActions(csrf, f, back) + "</td></tr>";
    }
    if (findings.empty()) body += "<tr><td colspan=\"9\" class=\"note\">No finding matches.</td></tr>";
    body += "</table>";
    // The next page starts before the id of the last finding shown; the link appears only when the
    // view says there are more and this page has rows.
    if (view.more && !findings.empty())
        body += "<p class=\"pager\"><a href=\"" + Escaped(std::string(path) + "?" + FindingsQuery(view.query, findings.back().id)) +
                "\">Older findings \u2192</a></p>";
    // The title names the machine by host name, or by its identifier when it has none.
    std::string title = machine ? "Machine " + (machine->identity.hostname.empty() ? machine->mid : machine->identity.hostname)
                                : "Findings";
    return Page(title, csrf, body);
}

std::string SamplesPage(const std::string& csrf, const std::vector<SampleRow>& samples, const std::string& message) {
    // The publish form posts only the CSRF token to /console/publish.
    std::string body = Message(message) + "<form method=\"post\" action=\"/console/publish\">" + CsrfField(csrf) +
                       "<p><button type=\"submit\">Publish the hash list</button> <span class=\"note\">from every "
                       "mark: the scanners install it with their next update</span></p></form>";
    body += "<table><tr><th>Content hash</th><th>Size</th><th>From</th><th>First seen</th><th>Verdict</th>"
            "<th>Decided by</th><th>Mark</th></tr>";
    for (const SampleRow& s : samples) {
        std::string verdict = VerdictText(s);
        // Only malicious and clean get a colour class; pending gets none.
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
        // A task is done, waiting for a node, or claimed by a node whose lease ends at leaseUntil.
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
    // With no CSRF token the page has no navigation, so it offers a link to the login page
    // instead.
    return Page(title, "", Message(message) + "<p><a href=\"/console/login\">Log in</a></p>");
}

}  // namespace tevacloud
