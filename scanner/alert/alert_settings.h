// Where the alerts of a run go, from the local profile: AlertMail= (addresses for the local
// sendmail interface) and AlertWebhook= (an http or https URL the JSON report is posted to).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct AlertSettings {
    std::vector<std::string> mailTo;
    std::string webhookUrl;
    bool Any() const { return !mailTo.empty() || !webhookUrl.empty(); }
};

// Reads the two values: addresses separated by commas, semicolons or blanks, and one URL. A value
// that cannot be used is left out and named in problems (one sentence each).
AlertSettings ParseAlertSettings(std::string_view mail, std::string_view webhook, std::vector<std::string>& problems);

// The settings of the program, as the local profile last set them (a monitor's reload too).
void SetAlertSettings(const AlertSettings& settings);
AlertSettings CurrentAlertSettings();
