// Integer arithmetic over the small expressions that obfuscated PHP writes as character
// codes, e.g. chr(60+5) or chr(67^6): infix text -> postfix form -> value.
//
// Only "+-*/&^|()" and decimal digits mean something; every other character is skipped, so
// "1 2" reads as 12. All arithmetic wraps in 32-bit two's complement and no input can make
// evaluation fail: a missing operand counts as 0, division by zero gives 0, INT_MIN / -1
// wraps to INT_MIN and an operand too long for 32 bits keeps its low 32 bits.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

class Expression {
public:
    enum SuffixKind { OPERATOR = 0, OPERAND = 1 };
    typedef std::pair<int, std::string> SuffixItem;

    explicit Expression(const std::string& val);

    // The value; may be called again and gives the same value.
    int eval();

    static bool isoperator(char c);
    static int operatorPriority(char c);
    // operand2 op operand1 (operand1 is the right-hand operand).
    static int calculate(const std::string& op, int operand1, int operand2);
    static int str2dbl(const std::string& text);
    static std::string dbl2str(int d);
    static std::string char2str(char c);

    const std::vector<SuffixItem>& postfix() const { return suffix; }

private:
    void parseOperand(int d);
    void parseOperator(char c);
    void toSuffix();
    int popOperand();

    std::deque<int> operandStack;
    std::deque<char> operatorStack;
    std::string infix;
    std::vector<SuffixItem> suffix;
};
