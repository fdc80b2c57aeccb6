// Uploads of files for analysis and the verdict request. A suspicious-file task (id of upper-
// case hex) carries up to 50 members, each named by its own content hash; a confirmed-file
// upload uses the file's hash key as its id and carries the one file. Both are checked against
// their access code before any byte of the body is read.
#include <string>
#include <vector>

#include "access.h"
#include "analysis/md5.h"
#include "archive.h"
#include "files.h"
#include "form.h"
#include "service.h"
#include "tevacloud/protocol.h"
#include "upload_receiver.h"

namespace tevacloud {

namespace {

struct TaskRequest {
    std::string tid;
    bool confirmedFile = false;  // id is a hash key
};

// The task id and access code of the path, or nothing (answered 403 or 400 by the caller).
int CheckTaskAccess(CServiceContext& ctx, const httplib::Request& req, TaskRequest& task) {
    task.tid = req.matches[1];
    std::string code = req.matches[2];
    task.confirmedFile = IsLowerHex32(task.tid);
    if (!task.confirmedFile && !IsUpperHex32(task.tid)) return 400;
    if (!IsLowerHex32(code) || !AccessCodeMatches(ctx.token, task.tid, code)) return 403;
    return 0;
}

bool StoreSample(CServiceContext& ctx, const std::string& hash, const std::string& content, const char* source) {
    std::string path = ctx.dir.SamplePath(hash);
    if (!IsRegularFile(path) && !WriteFileAtomic(path, content, 0600)) return false;
    return ctx.storage.AddSample(hash, content, source);
}

// Every member must be named by the MD5 of its own bytes.
bool MembersNamedByHash(const std::vector<ArchiveMember>& members) {
    for (const ArchiveMember& m : members)
        if (!IsLowerHex32(m.name) || md5(m.content) != m.name) return false;
    return true;
}

int StoreSuspiciousTask(CServiceContext& ctx, const httplib::Request& req, const TaskRequest& task,
                        const std::vector<ArchiveMember>& members) {
    if (!MembersNamedByHash(members)) return 400;
    std::vector<std::string> hashes;
    for (const ArchiveMember& m : members) {
        if (!StoreSample(ctx, m.name, m.content, "task")) return 503;
        hashes.push_back(m.name);
    }
    if (!ctx.storage.CreateTask(task.tid, "suspicious", PeerOf(ctx, req), hashes)) return 409;
    return 0;
}

int StoreConfirmedFile(CServiceContext& ctx, const httplib::Request& req, const TaskRequest& task,
                       const std::vector<ArchiveMember>& members) {
    if (members.size() != 1) return 400;
    std::string hash = md5(members[0].content);
    if (HashKeyOf(hash) != task.tid) return 400;
    if (!StoreSample(ctx, hash, members[0].content, "confirmed")) return 503;
    FormFields fields{{"hash", hash}, {"member", members[0].name.substr(0, 255)}};
    ctx.storage.AddReport(ReportRecord{"confirmed", "", PeerOf(ctx, req), hash, EncodeForm(fields)});
    // The same content may come from many machines: its one task is created once.
    if (!ctx.storage.TaskDone(task.tid)) ctx.storage.CreateTask(task.tid, "confirmed", PeerOf(ctx, req), {hash});
    return 0;
}

int StatusOfArchive(ArchiveStatus status) {
    switch (status) {
        case ArchiveStatus::Ok: return 0;
        case ArchiveStatus::TooManyMembers:
        case ArchiveStatus::MemberTooLarge: return 413;
        default: return 400;
    }
}

void AcceptUpload(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
    TaskRequest task;
    if (int refused = CheckTaskAccess(ctx, req, task)) return Refuse(res, refused);
    if (!task.confirmedFile && ctx.storage.TaskDone(task.tid)) return Refuse(res, 409);

    CIncomingFile incoming(ctx.dir.IncomingDir());
    if (!incoming.ok()) return Refuse(res, 503);
    ReceiveStatus received = ReceiveUploadedArchive(req, reader, std::string(kUploadField), incoming);
    if (received != ReceiveStatus::Ok) return Refuse(res, received == ReceiveStatus::TooLarge ? 413 : 400);

    ctx.archiveSlots.acquire();
    struct CSlot {
        std::counting_semaphore<64>& slots;
        ~CSlot() { slots.release(); }
    } slot{ctx.archiveSlots};
    std::vector<ArchiveMember> members;
    ArchiveLimits limits{task.confirmedFile ? 1 : kMaxTaskMembers, kMaxMemberBytes};
    if (int refused = StatusOfArchive(ReadArchiveMembers(incoming.Path(), limits, members)))
        return Refuse(res, refused);
    int refused = task.confirmedFile ? StoreConfirmedFile(ctx, req, task, members)
                                     : StoreSuspiciousTask(ctx, req, task, members);
    if (refused) return Refuse(res, refused);
    if (!IsRegularFile(ctx.dir.TaskArchive(task.tid))) incoming.MoveTo(ctx.dir.TaskArchive(task.tid));
    ctx.runner.Wake();
    AnswerText(res, "{\"state\":1}");
}

// {"files":[{"file":"<hash>","suggest":"<text>"},...],"status":"done"} once finished; the
// word done in quotes appears in no other answer.
std::string VerdictAnswer(CServiceContext& ctx, const std::string& tid, bool done) {
    if (!done) return "{\"state\":1,\"files\":[],\"status\":\"running\"}";
    std::string files;
    for (const std::string& hash : ctx.storage.TaskMembers(tid)) {
        std::optional<StoredVerdict> verdict = ctx.judge.Effective(hash);
        if (!verdict || !verdict->malicious) continue;
        if (!files.empty()) files += ',';
        files += "{\"file\":\"" + hash + "\",\"suggest\":\"" + SafeSuggestText(verdict->suggest) + "\"}";
    }
    return "{\"state\":1,\"files\":[" + files + "],\"status\":\"done\"}";
}

void AnswerVerdict(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    TaskRequest task;
    if (int refused = CheckTaskAccess(ctx, req, task)) return Refuse(res, refused);
    std::optional<bool> done = ctx.storage.TaskDone(task.tid);
    if (!done) return Refuse(res, 404);
    AnswerText(res, VerdictAnswer(ctx, task.tid, *done));
}

// The upload prefix comes from the operator's options; its dots must not act as wildcards.
std::string RegexEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

void RegisterTaskRoutes(httplib::Server& server, CServiceContext& ctx) {
    const std::string idAndCode = "([^/]+)" + std::string(kVkeySegment) + "([^/]+)";
    auto upload = [&ctx](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        AcceptUpload(ctx, req, res, reader);
    };
    // Confirmed files always come to the fixed path; suspicious files to the scanners'
    // ServerAddr, which the operator may have changed.
    server.Post(RegexEscaped(std::string(kUploadPrefix)) + "/" + idAndCode, upload);
    if (ctx.uploadPrefix != kUploadPrefix) server.Post(RegexEscaped(ctx.uploadPrefix) + "/" + idAndCode, upload);
    server.Get(RegexEscaped(std::string(kVerdictPrefix)) + idAndCode,
               [&ctx](const httplib::Request& req, httplib::Response& res) { AnswerVerdict(ctx, req, res); });
}

}  // namespace tevacloud
