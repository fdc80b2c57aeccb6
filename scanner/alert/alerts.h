// Sending one alert to every destination of the profile. An alert never stops or changes what
// raised it: a destination that fails is said on stderr and counted, and the caller goes on.
#pragma once

#include <cstdint>
#include <string>

#include "alert/alert_settings.h"

struct AlertContent {
    std::string subject;
    std::string text;  // what a reader of the mail sees first; the JSON report follows it
    std::string json;  // the report, posted alone to the webhook
};

// Sends the alert by mail and to the webhook, as configured; the number of destinations that
// failed.
int SendAlert(const AlertSettings& settings, const AlertContent& alert);

// Destinations that failed since the program started.
uint64_t FailedAlerts();

// The machine's name for subjects.
std::string AlertHostName();
