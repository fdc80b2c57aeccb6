// The chr() arithmetic evaluator: precedence, associativity, skipped characters, and the
// inputs that must give a value instead of failing.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "analysis/expression.h"

struct ExprCase {
    const char* text;
    int expected;
};

TEST(Expression, EvaluatesTheDocumentedTable) {
    const ExprCase cases[] = {
        {"60+5", 65},     {"2*3+1", 7},  {"1+2*3", 7}, {"8-2-1", 5}, {"7/2", 3},
        {"(1+2)*3", 9},   {"(1+2*3)", 7}, {"((2))", 2}, {"6&3", 2},   {"6|1", 7},
        {"2^3", 1},       {"0065+0", 65}, {"6 5+0", 65},
        {"1|2^3&4+5*6", 1 | (2 ^ (3 & (4 + 5 * 6)))},
        {"1.5", 15},      {"abc", 0},    {"", 0},
    };
    for (const auto& c : cases) {
        Expression e(c.text);
        EXPECT_EQ(e.eval(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(e.eval(), c.expected) << "second eval of \"" << c.text << '"';
    }
}

TEST(Expression, LeadingZerosVanishInThePostfixForm) {
    Expression e("007+1");
    ASSERT_EQ(e.postfix().size(), 3u);
    EXPECT_EQ(e.postfix()[0].second, "7");
    EXPECT_EQ(e.postfix()[2], Expression::SuffixItem(Expression::OPERATOR, "+"));
}

// None of these may crash, trap under UBSan, or throw; the values are the documented choices.
TEST(Expression, MalformedAndOverflowingInputsHaveSafeValues) {
    const ExprCase cases[] = {
        {"-5", -5},                       // a missing operand counts as 0: 0-5
        {"5-", -5},                       // the only operand is the right-hand one
        {"()", 0},                        // nothing to evaluate
        {"+", 0},
        {"((((", 0},
        {"(1+2", 0},                      // the unmatched "(" evaluates through the last row: 0
        {")))5", 0},                      // ")" on an empty stack is kept and evaluates to 0
        {"7/0", 0},                       // division by zero
        {"0/0", 0},
        {"2147483647+1", INT_MIN},        // wraps
        {"0-2147483647-1", INT_MIN},
        {"0-2147483647-1/0", 0 - 2147483647 - 0},
        {"65536*65536", 0},
        {"4294967393", 97},               // an operand past 32 bits keeps its low 32 bits
        {"4294967296+65", 65},
    };
    for (const auto& c : cases) EXPECT_EQ(Expression(c.text).eval(), c.expected) << '"' << c.text << '"';
    // Long digit runs and deep nesting give some value and nothing else.
    Expression(std::string(5000, '9')).eval();
    Expression(std::string(5000, '(') + "1" + std::string(5000, ')')).eval();
    EXPECT_EQ(Expression::calculate("/", -1, INT_MIN), INT_MIN);
    EXPECT_EQ(Expression::calculate("*", -1, INT_MIN), INT_MIN);
    EXPECT_EQ(Expression::calculate("%", 1, 1), 0);
    EXPECT_EQ(Expression::calculate("", 1, 1), 0);
}

TEST(Expression, CharacterClassesAndPriorities) {
    for (char c : std::string("&()*+-/^|")) EXPECT_TRUE(Expression::isoperator(c)) << c;
    for (char c : std::string("0 a.%=<")) EXPECT_FALSE(Expression::isoperator(c)) << c;
    EXPECT_EQ(Expression::operatorPriority('('), 1);
    EXPECT_EQ(Expression::operatorPriority('|'), 2);
    EXPECT_EQ(Expression::operatorPriority('^'), 3);
    EXPECT_EQ(Expression::operatorPriority('&'), 4);
    EXPECT_EQ(Expression::operatorPriority('-'), 5);
    EXPECT_EQ(Expression::operatorPriority('/'), 6);
    EXPECT_EQ(Expression::operatorPriority(')'), 0);
    EXPECT_EQ(Expression::str2dbl("  -42x"), -42);
    EXPECT_EQ(Expression::str2dbl("x1"), 0);
}
