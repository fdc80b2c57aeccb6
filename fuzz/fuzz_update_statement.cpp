// The scanner's reader of signed update statements on arbitrary text. A statement it accepts
// must be exactly the one its fields write again, so no second reading of the same bytes can
// differ from the one whose signature was checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/update_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string served(reinterpret_cast<const char*>(data), size);
    UpdateStatement statement;
    std::string signedText, signature;
    if (!ParseSignedStatement(served, statement, signedText, signature)) return 0;
    if (UpdateStatementText(statement) != signedText) abort();
    if (signedText + "signature=" + signature + "\n" != served) abort();
    return 0;
}
