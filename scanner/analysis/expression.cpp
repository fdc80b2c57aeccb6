// The arithmetic evaluator behind chr(): shunting-yard conversion to postfix, then a stack
// machine. Every operation is total so hostile input can never stop a scan.
#include "analysis/expression.h"

#include <cctype>
#include <climits>
#include <cstdint>

Expression::Expression(const std::string& val) : infix(val) { toSuffix(); }

bool Expression::isoperator(char c) {
    switch (c) {
    case '&': case '(': case ')': case '*': case '+': case '-': case '/': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// '(' has the lowest priority, so no operator pops it; only ')' removes it. The order is | below ^
// below & below + - below * /, so "60+5*2" gives 70.
int Expression::operatorPriority(char c) {
    switch (c) {
    case '(': return 1;
    case '|': return 2;
    case '^': return 3;
    case '&': return 4;
    case '+': case '-': return 5;
    case '*': case '/': return 6;
    default: return 0;
    }
}

// Wrapping arithmetic is done on unsigned values: signed overflow would be undefined.
int Expression::calculate(const std::string& op, int operand1, int operand2) {
    // operand1 was popped first and is the right-hand side, so "9-4" computes left 9 minus right
    // 4.
    const uint32_t right = static_cast<uint32_t>(operand1);
    const uint32_t left = static_cast<uint32_t>(operand2);
    if (op.size() != 1) return 0;
    switch (op[0]) {
    case '+': return static_cast<int>(left + right);
    case '-': return static_cast<int>(left - right);
    case '*': return static_cast<int>(left * right);
    case '/':
        // Outside these two cases the quotient truncates toward zero, as C++ division does: 7/-2
        // gives -3.
        if (operand1 == 0) return 0;
        if (operand2 == INT_MIN && operand1 == -1) return INT_MIN;
        return operand2 / operand1;
    case '&': return static_cast<int>(left & right);
    case '^': return static_cast<int>(left ^ right);
    case '|': return static_cast<int>(left | right);
    default: return 0;
    }
}

// Reads an optional sign and the decimal digits after leading blanks; digits beyond 32 bits
// wrap instead of saturating so the postfix form round-trips through dbl2str unchanged.
int Expression::str2dbl(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

std::string Expression::dbl2str(int d) { return std::to_string(d); }

std::string Expression::char2str(char c) { return std::string(1, c); }

void Expression::parseOperand(int d) { suffix.emplace_back(OPERAND, dbl2str(d)); }

void Expression::parseOperator(char c) {
    // An empty stack or an opening parenthesis is pushed with no comparison.
    if (operatorStack.empty() || c == '(') {
        operatorStack.push_back(c);
        return;
    }
    // A ')' with no matching '(' empties the whole stack into the postfix form and is then
    // dropped.
    if (c == ')') {
        while (!operatorStack.empty() && operatorStack.back() != '(') {
            suffix.emplace_back(OPERATOR, char2str(operatorStack.back()));
            operatorStack.pop_back();
        }
        if (!operatorStack.empty()) operatorStack.pop_back();
        return;
    }
    // The operator with equal priority is popped too, which makes operators left-associative:
    // "8-3-2" becomes 8 3 - 2 -, which is 3.
    while (!operatorStack.empty() && operatorPriority(c) <= operatorPriority(operatorStack.back())) {
        suffix.emplace_back(OPERATOR, char2str(operatorStack.back()));
        operatorStack.pop_back();
    }
    operatorStack.push_back(c);
}

void Expression::toSuffix() {
    std::string operand;
    auto flushOperand = [&] {
        if (operand.empty()) return;
        parseOperand(str2dbl(operand));
        operand.clear();
    };
    for (char c : infix) {
        // The sign is never part of an operand; '-' is always an operator, so every operand text
        // built here holds digits only.
        if (c >= '0' && c <= '9') {
            operand += c;
        } else if (isoperator(c)) {
            flushOperand();
            parseOperator(c);
        }
    }
    flushOperand();
    // Operators still on the stack go out in last-in order.
    while (!operatorStack.empty()) {
        suffix.emplace_back(OPERATOR, char2str(operatorStack.back()));
        operatorStack.pop_back();
    }
}

// A missing operand counts as 0, so "-5" is 0-5 and "()" leaves nothing to evaluate.
int Expression::popOperand() {
    if (operandStack.empty()) return 0;
    int v = operandStack.back();
    operandStack.pop_back();
    return v;
}

int Expression::eval() {
    // The stack is cleared before each evaluation so that a second eval starts from nothing and
    // gives the same value.
    operandStack.clear();
    for (const auto& item : suffix) {
        if (item.first == OPERAND) {
            operandStack.push_back(str2dbl(item.second));
        } else {
            int operand1 = popOperand();
            int operand2 = popOperand();
            operandStack.push_back(calculate(item.second, operand1, operand2));
        }
    }
    // When operands are left over, the last one wins: "2(3)" leaves 2 and 3 and gives 3; an empty
    // postfix form gives 0.
    return operandStack.empty() ? 0 : operandStack.back();
}
