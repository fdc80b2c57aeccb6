// Building and sending the alert of a run's findings.
#include "app/findings_alert.h"

#include "app/finding_reason.h"
#include "app/json_report.h"
#include "engine/scan_record.h"
#include "kolt/xescape.h"
#include "store/log_sqlite.h"

namespace {

// Only trailing spaces are removed; leading spaces and other whitespace stay.
std::string Trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

AlertContent FindingsAlert(const BDSCAN_CFG& cfg, const SCAN_RESULT& result, const BACKDOORList& findings) {
    AlertContent alert;
    std::string host = AlertHostName();
    const char* what = cfg.bMonitor ? "the monitor" : "the scan";
    // The count is singular only for exactly one finding, so zero reads "0 findings".
    alert.subject = "tevascan: " + std::to_string(findings.size()) + (findings.size() == 1 ? " finding" : " findings") +
                    " on " + host;
    alert.text = "On " + host + ", " + what + " recorded " + std::to_string(findings.size()) +
                 (findings.size() == 1 ? " finding" : " findings") + ":\n\n";
    for (const BACKDOOR_T& bd : findings) {
        // The path is escaped because file names are bytes that may hold newlines or control
        // characters. Escaping keeps each finding to its suggestion line plus one tab-indented
        // reason line.
        alert.text += Trimmed(yaraType2Suggestion(bd.YaraType)) + "\t" + EscapeControls(bd.filepath) + "\n";
        alert.text += "\t" + FindingReason(bd) + "\n";
    }
    alert.text += "\nThe JSON report of these findings follows.\n";
    alert.json = BuildJsonReport(cfg, result, findings);
    return alert;
}

void SendScanAlert(const BDSCAN_CFG& cfg, const SCAN_RESULT& result) {
    AlertSettings settings = CurrentAlertSettings();
    // With no destination set, the findings database is not even opened.
    if (!settings.Any()) return;
    BACKDOORList findings;
    // getAllFindings also reads handled findings. An unreadable database or an empty log sends
    // nothing.
    if (!getAllFindings(findings, CLogSQLite::GetDbPath().c_str()) || findings.empty()) return;
    SendAlert(settings, FindingsAlert(cfg, result, findings));
}
