// The operator's console under /console/: log in and out, the machines, the fleet's findings and
// one machine's, marking a finding reviewed or a false alarm (and undoing it), the samples with
// their verdicts and the mark buttons, publishing the hash list, the task queue. Pages need a session; every form posts the session's CSRF token, and a post without
// the right token changes nothing.
#include <cstdio>
#include <ctime>
#include <string>

#include "console_auth.h"
#include "console_pages.h"
#include "form.h"
#include "hashlist_publish.h"
#include "service.h"
#include "files.h"

namespace tevacloud {

namespace {

// Row count asked for on the samples and tasks pages.
constexpr size_t kListLimit = 500;
// FindingsPageRows asks for one row more than this to learn whether older findings follow.
constexpr size_t kFindingsPerPage = 50;
// Eight hours, in seconds, as the session cookie's Max-Age.
constexpr int kSessionMaxAge = 8 * 3600;

// The console's answers are never cached, framed or sent to another site.
void SecureHeaders(httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
}

// Every HTML answer of the console goes through here, so each carries SecureHeaders.
void Html(httplib::Response& res, int status, std::string body) {
    SecureHeaders(res);
    res.status = status;
    res.set_content(std::move(body), "text/html; charset=utf-8");
}

// 303 makes the browser fetch the location with GET, so reloading the page after a form post does
// not send the post again.
void SeeOther(httplib::Response& res, const std::string& location) {
    SecureHeaders(res);
    res.status = 303;
    res.set_header("Location", location);
}

// Cookies are scoped to /console and hidden from scripts. A Max-Age of 0, as logout sends, deletes
// the cookie.
std::string CookieAttributes(int maxAge) {
    return "; Path=/console; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge);
}

// A fresh login form with its own token in a cookie (checked against the form on submit).
void AnswerLogin(httplib::Response& res, int status, const std::string& message) {
    // The same random token goes into a 600-second cookie and into the form. PostLogin accepts a
    // submit only when the two match.
    std::string token = RandomToken();
    res.set_header("Set-Cookie", std::string(kLoginCookie) + "=" + token + CookieAttributes(600));
    Html(res, status, LoginPage(token, message));
}

std::string SessionCookieOf(const httplib::Request& req) {
    return CookieValue(req.get_header_value("Cookie"), kSessionCookie);
}

// The session of the request; without one the answer sends the browser to the login page.
std::optional<ConsoleSession> RequireSession(CConsoleAuth& auth, const httplib::Request& req, httplib::Response& res) {
    // An empty or unknown cookie gives nullopt with the redirect already written to res, so
    // callers must not answer further.
    std::optional<ConsoleSession> session = auth.Session(SessionCookieOf(req));
    if (!session) SeeOther(res, "/console/login");
    return session;
}

// A form post of a session: its fields, once the CSRF token matched; otherwise answered 403.
std::optional<FormFields> CheckedPost(const ConsoleSession& session, const httplib::Request& req,
                                      httplib::Response& res) {
    FormFields fields;
    // A body that is no form is refused exactly like a wrong token.
    if (!ParseForm(req.body, fields) || !TokensMatch(FieldValue(fields, "csrf"), session.csrf)) {
        Html(res, 403, MessagePage("Refused", "The form was not sent from this console's page (CSRF token missing "
                                              "or wrong). Reload the page and try again."));
        return std::nullopt;
    }
    return fields;
}

// The login token is checked before the password is looked at. Each refusal answers with a fresh
// form and a new token. Refused breaks out of the switch into the logging and Retry-After code
// below.
void PostLogin(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    FormFields fields;
    std::string formToken;
    if (!ParseForm(req.body, fields) ||
        !TokensMatch(formToken = FieldValue(fields, "csrf"),
                     CookieValue(req.get_header_value("Cookie"), kLoginCookie)))
        return AnswerLogin(res, 403, "The login form expired. Try again.");
    std::string cookie;
    int64_t wait = 0;
    // The code reads the cookie only on Ok, and reads wait only on Limited and on Refused.
    switch (ctx.consoleAuth.Login(FieldValue(fields, "password"), cookie, wait)) {
        case CConsoleAuth::LoginResult::Ok:
            res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + cookie + CookieAttributes(kSessionMaxAge));
            return SeeOther(res, "/console/");
        case CConsoleAuth::LoginResult::Limited:
            res.set_header("Retry-After", std::to_string(wait));
            return AnswerLogin(res, 429, "Too many failed logins: wait " + std::to_string(wait) +
                                             " s before the next try.");
        case CConsoleAuth::LoginResult::NoPassword:
            return AnswerLogin(res, 403, "No console password is set: run tevacloud set-password.");
        case CConsoleAuth::LoginResult::Refused: break;
    }
    // The address goes to the log for whoever watches it; the delay itself is the account's.
    fprintf(stderr, "tevacloud: failed console login from %s\n", PeerOf(ctx, req).c_str());
    // Retry-After is sent only when Login reported a positive wait.
    if (wait > 0) res.set_header("Retry-After", std::to_string(wait));
    AnswerLogin(res, 403, wait > 0 ? "Wrong password. The next try is possible in " + std::to_string(wait) + " s."
                                   : "Wrong password.");
}

// A request with a valid session must carry its CSRF token. Without a session, the cookie is still
// handed to Logout and cleared. The cleared cookie has an empty value and Max-Age 0.
void PostLogout(CConsoleAuth& auth, const httplib::Request& req, httplib::Response& res) {
    std::optional<ConsoleSession> session = auth.Session(SessionCookieOf(req));
    if (session && !CheckedPost(*session, req, res)) return;
    auth.Logout(SessionCookieOf(req));
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + CookieAttributes(0));
    SeeOther(res, "/console/login");
}

MachinesView MachinesViewOf(const CServiceContext& ctx, const httplib::Request& req, MachineQuery& query) {
    MachinesView view{req.get_param_value("sort"), req.get_param_value("q").substr(0, 200),
                      req.get_param_value("overdue") == "1", 0, ctx.overdueHours};
    view.overdueBefore = static_cast<int64_t>(time(nullptr)) - ctx.overdueHours * 3600;
    query.order = view.sort == "host"      ? MachineOrder::HostName
                  : view.sort == "scan"    ? MachineOrder::LastScan
                  : view.sort == "program" ? MachineOrder::Program
                                           : MachineOrder::LastContact;
    if (query.order == MachineOrder::LastContact) view.sort = "contact";
    query.filter = view.filter;
    if (view.overdueOnly) query.overdueBefore = view.overdueBefore;
    return view;
}

void GetMachines(CServiceContext& ctx, const ConsoleSession& session, const httplib::Request& req,
                 httplib::Response& res) {
    MachineQuery query;
    MachinesView view = MachinesViewOf(ctx, req, query);
    // The page shows the published versions of static.dat and vul.zip next to the machines.
    Html(res, 200, MachinesPage(session.csrf, ctx.storage.Machines(query), ctx.published.Version("static.dat"),
                                ctx.published.Version("vul.zip"), view));
}

// Maps the done parameter of a redirect to its banner. Any other value gives an empty message.
const char* DoneMessage(const std::string& done) {
    if (done == "false-alarm")
        return "Marked as a false alarm: the content is on the published allow list, and every scanner skips it "
               "after its next update.";
    if (done == "undo-false-alarm") return "The false alarm is undone: the content is off the published allow list.";
    if (done == "reviewed") return "Marked reviewed.";
    if (done == "new") return "Marked new.";
    return "";
}

// The findings page's filters from its query; a state or position that is no such thing is
// left out.
FindingsView FindingsViewOf(const httplib::Request& req) {
    FindingsView view;
    view.query.mid = req.get_param_value("mid").substr(0, 64);
    view.query.rule = req.get_param_value("rule").substr(0, 128);
    std::string state = req.get_param_value("state");
    // Only these four states are passed to the query; any other value means no state filter.
    if (state == "new" || state == "reviewed" || state == "false_alarm" || state == "handled") view.query.state = state;
    std::string before = req.get_param_value("before");
    // At most 18 digits always fits in int64_t, so std::stoll cannot throw here. An empty value
    // means the first page.
    if (!before.empty() && before.size() < 19 && before.find_first_not_of("0123456789") == std::string::npos)
        view.query.beforeId = std::stoll(before);
    view.message = DoneMessage(req.get_param_value("done"));
    return view;
}

// One page of findings, and whether older ones follow.
std::vector<FindingRow> FindingsPageRows(CServiceContext& ctx, FindingsView& view) {
    // For example, with 50 per page the query asks for 51 rows. If 51 come back, more is set and
    // the 51st is dropped.
    view.query.limit = kFindingsPerPage + 1;
    std::vector<FindingRow> rows = ctx.storage.Findings(view.query);
    view.more = rows.size() > kFindingsPerPage;
    if (view.more) rows.resize(kFindingsPerPage);
    return rows;
}

void GetMachine(CServiceContext& ctx, const ConsoleSession& session, const httplib::Request& req,
                httplib::Response& res) {
    // An unknown machine answers 404 before any findings are queried. FindingsViewOf reads the
    // same mid parameter, so the rows are that machine's.
    std::optional<MachineRow> machine = ctx.storage.Machine(req.get_param_value("mid"));
    if (!machine) return Html(res, 404, MessagePage("No such machine", "No machine has this identifier."));
    FindingsView view = FindingsViewOf(req);
    std::vector<FindingRow> rows = FindingsPageRows(ctx, view);
    Html(res, 200, FindingsPage(session.csrf, rows, view, machine));
}

void GetFindings(CServiceContext& ctx, const ConsoleSession& session, const httplib::Request& req,
                 httplib::Response& res) {
    FindingsView view = FindingsViewOf(req);
    std::vector<FindingRow> rows = FindingsPageRows(ctx, view);
    Html(res, 200, FindingsPage(session.csrf, rows, view, std::nullopt));
}

// Where an action on a finding returns: the page it was pressed on, when that is a findings page.
std::string BackTo(const FormFields& fields, const std::string& done) {
    // Only paths starting with the findings or machine page are kept, and only without CR, LF,
    // backslash or space, so the Location header stays one console path. For example,
    // "/console/machine?mid=x" with "reviewed" gives "/console/machine?mid=x&done=reviewed". Any
    // other value gives "/console/findings?&done=reviewed".
    std::string back = FieldValue(fields, "back");
    bool local = (back.rfind("/console/findings?", 0) == 0 || back.rfind("/console/machine?", 0) == 0) &&
                 back.find_first_of("\r\n\\ ") == std::string::npos;
    if (!local) back = "/console/findings?";
    return back + "&done=" + done;
}

// "reviewed", "new", "false-alarm" and "undo-false-alarm" on one finding. A false alarm (and
// its undoing) is a mark on the content, published at once in the allow list.
void PostFindingAction(CServiceContext& ctx, const ConsoleSession& session, const httplib::Request& req,
                       httplib::Response& res, const std::string& action) {
    std::optional<FormFields> fields = CheckedPost(session, req, res);
    if (!fields) return;
    std::string idText = FieldValue(*fields, "id");
    std::optional<FindingRow> finding;
    // Same bound as the before parameter: 1 to 18 digits, so std::stoll cannot throw. Anything
    // else leaves finding empty and answers 404.
    if (!idText.empty() && idText.size() < 19 && idText.find_first_not_of("0123456789") == std::string::npos)
        finding = ctx.storage.Finding(std::stoll(idText));
    if (!finding) return Html(res, 404, MessagePage("No such finding", "No finding has this number."));
    const std::string& hash = finding->record.hash;
    bool done = false;
    // reviewed and new change only this finding's state. The false-alarm pair marks the content
    // hash instead. A finding without a lowercase 32-hex hash leaves done false and ends in 409.
    if (action == "reviewed" || action == "new") {
        done = ctx.storage.SetFindingState(finding->id, action);
    } else if (IsLowerHex32(hash)) {
        done = action == "false-alarm" ? ctx.storage.MarkFalseAlarm(hash, "operator at " + PeerOf(ctx, req))
                                       : ctx.storage.UndoFalseAlarm(hash);
        HashListCounts counts;
        std::string error;
        // The hash list is republished only when the mark changed. A failed publish answers 503
        // although the mark itself is already stored.
        if (done && !PublishHashList(ctx.dir, ctx.storage, ctx.published, counts, error))
            return Html(res, 503, MessagePage("Not published", error));
    }
    // A storage call that changed nothing, for example marking an already reviewed finding
    // reviewed, lands here.
    if (!done) return Html(res, 409, MessagePage("Not changed", "The finding is not in a state this action changes."));
    SeeOther(res, BackTo(*fields, action));
}

void PostMark(CServiceContext& ctx, const ConsoleSession& session, const httplib::Request& req,
              httplib::Response& res) {
    std::optional<FormFields> fields = CheckedPost(session, req, res);
    if (!fields) return;
    std::string hash = FieldValue(*fields, "hash"), verdict = FieldValue(*fields, "verdict");
    // Both the hash form and the verdict are checked before anything is stored, and the verdict
    // becomes a boolean: true for malicious.
    if (!IsLowerHex32(hash) || (verdict != "malicious" && verdict != "clean"))
        return Html(res, 400, MessagePage("Refused", "A mark needs a content hash and malicious or clean."));
    if (!ctx.storage.PutMark(hash, verdict == "malicious"))
        return Html(res, 503, MessagePage("Not stored", "The database did not take the mark."));
    // The hash in the redirect is shown back only after SamplesMessage checks it again.
    SeeOther(res, "/console/samples?marked=" + hash);
}

void PostPublish(CServiceContext& ctx, const ConsoleSession& session, const httplib::Request& req,
                 httplib::Response& res) {
    // Only the CSRF token is needed; the form has no other fields.
    if (!CheckedPost(session, req, res)) return;
    HashListCounts counts;
    std::string error;
    if (!PublishHashList(ctx.dir, ctx.storage, ctx.published, counts, error))
        return Html(res, 503, MessagePage("Not published", error));
    // The counts travel in the query as "black,white", and SamplesMessage parses them back.
    SeeOther(res, "/console/samples?published=" + std::to_string(counts.black) + "," + std::to_string(counts.white));
}

// published is shown only when it has a comma and nothing but digits and commas. For example,
// "12,3" reads as 12 known-bad and 3 white-listed keys. marked is shown only as a 32-hex hash, so
// no other query text is echoed into the page.
std::string SamplesMessage(const httplib::Request& req) {
    std::string published = req.get_param_value("published");
    size_t comma = published.find(',');
    if (comma != std::string::npos && published.find_first_not_of("0123456789,") == std::string::npos)
        return "Published the hash list: " + published.substr(0, comma) + " known-bad and " +
               published.substr(comma + 1) + " white-listed hash keys.";
    std::string marked = req.get_param_value("marked");
    if (IsLowerHex32(marked)) return "Marked " + marked + ".";
    return {};
}

}  // namespace

void RegisterConsoleRoutes(httplib::Server& server, CServiceContext& ctx) {
    using httplib::Request;
    using httplib::Response;
    // A page handler that runs only with a session.
    auto page = [&ctx](auto handler) {
        // The handler runs only with a session. Otherwise RequireSession has already written the
        // redirect to the login page.
        return [&ctx, handler](const Request& req, Response& res) {
            if (std::optional<ConsoleSession> session = RequireSession(ctx.consoleAuth, req, res))
                handler(*session, req, res);
        };
    };
    // Served without a session, with the same security headers as the pages.
    server.Get("/console/style.css", [](const Request&, Response& res) {
        SecureHeaders(res);
        res.set_content(kConsoleStylesheet, "text/css; charset=utf-8");
    });
    // Sends the bare path to the trailing-slash machines page.
    server.Get("/console", [](const Request&, Response& res) { SeeOther(res, "/console/"); });
    server.Get("/console/login", [](const Request&, Response& res) { AnswerLogin(res, 200, ""); });
    // Login and logout are not wrapped in page: login has no session yet, and PostLogout checks
    // the session itself.
    server.Post("/console/login", [&ctx](const Request& req, Response& res) { PostLogin(ctx, req, res); });
    server.Post("/console/logout", [&ctx](const Request& req, Response& res) { PostLogout(ctx.consoleAuth, req, res); });
    server.Get("/console/", page([&ctx](const ConsoleSession& s, const Request& req, Response& res) {
        GetMachines(ctx, s, req, res);
    }));
    server.Get("/console/findings", page([&ctx](const ConsoleSession& s, const Request& req, Response& res) {
        GetFindings(ctx, s, req, res);
    }));
    // One route per action. Each lambda captures its own copy of the action name.
    for (std::string action : {"reviewed", "new", "false-alarm", "undo-false-alarm"})
        server.Post("/console/finding/" + action,
                    page([&ctx, action](const ConsoleSession& s, const Request& req, Response& res) {
                        PostFindingAction(ctx, s, req, res, action);
                    }));
    server.Get("/console/machine", page([&ctx](const ConsoleSession& s, const Request& req, Response& res) {
        GetMachine(ctx, s, req, res);
    }));
    server.Get("/console/samples", page([&ctx](const ConsoleSession& s, const Request& req, Response& res) {
        // The samples page lists at most kListLimit samples, with the message from a publish or
        // mark redirect.
        Html(res, 200, SamplesPage(s.csrf, ctx.storage.Samples(kListLimit), SamplesMessage(req)));
    }));
    server.Get("/console/tasks", page([&ctx](const ConsoleSession& s, const Request&, Response& res) {
        Html(res, 200, TasksPage(s.csrf, ctx.storage.Tasks(kListLimit)));
    }));
    server.Post("/console/mark", page([&ctx](const ConsoleSession& s, const Request& req, Response& res) {
        PostMark(ctx, s, req, res);
    }));
    server.Post("/console/publish", page([&ctx](const ConsoleSession& s, const Request& req, Response& res) {
        PostPublish(ctx, s, req, res);
    }));
}

}  // namespace tevacloud
