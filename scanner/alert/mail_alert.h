// Mail through the machine's own sendmail interface (/usr/sbin/sendmail, which every mail
// transport on the machine provides): the message goes to its standard input, the recipients are
// its arguments, and the transport delivers or queues it.
#pragma once

#include <string>
#include <vector>

inline constexpr char kSendmailPath[] = "/usr/sbin/sendmail";

// A plain-text message with its headers; header values lose their line breaks.
std::string MailMessage(const std::vector<std::string>& to, const std::string& subject, const std::string& body);

// Hands message to sendmail for the recipients; false with why when sendmail is missing, fails
// or takes longer than timeoutMs.
bool SendMail(const std::vector<std::string>& to, const std::string& message, std::string& why,
              int timeoutMs = 60000);
