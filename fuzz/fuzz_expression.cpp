// The chr() arithmetic evaluator on arbitrary text: it must give a value for every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/expression.h"
#include "analysis/php_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Expression e(text);
    int first = e.eval();
    if (e.eval() != first) __builtin_trap();  // evaluating again gives the same value
    calc_chr(text);
    return 0;
}
