// Form bodies and query strings from scanners: "k=v&k=v", percent-decoded, "+" as a blank.
// The fields are kept in order; a canonical re-encoding is what the database stores.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevacloud {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// false when the text holds more than maxFields fields.
bool ParseForm(std::string_view text, FormFields& fields, size_t maxFields = 64);
// The first value of the key, or the empty text.
std::string FieldValue(const FormFields& fields, std::string_view key);
// "k=v&..." with every byte outside [A-Za-z0-9-._~] percent-encoded.
std::string EncodeForm(const FormFields& fields);
std::string PercentDecode(std::string_view text, bool plusIsBlank);

}  // namespace tevacloud
