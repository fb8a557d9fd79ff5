/*
 * Checks the command line parser in-process, from argument lists to the action, sample count or
 * error text it returns. The tests for counts and bad arguments walk tables of cases through one
 * helper that builds the argument array. No state is shared, so the tests can run in any order.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CommandLine parse(std::vector<const char*> args) {
    // The program name takes slot 0, so an empty list still gives a count of 1. No null pointer
    // follows the last argument, so the count alone bounds the array.
    args.insert(args.begin(), "dirpole");
    return parseCommandLine(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(CommandLine, GoodCounts) {
    struct Case {
        std::vector<const char*> args;
        // No argument gives 8192. The limit is on the value, not the length: thirteen digits with
        // leading zeros still give 2147483647.
        int samples;
    } cases[] = {
        {{}, 8192},     {{"64"}, 64},
        {{"1"}, 1},     {{"2147483647"}, 2147483647},
        {{"0016"}, 16}, {{"0002147483647"}, 2147483647},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.action, CommandLine::Action::Render) << c.samples;
        EXPECT_EQ(cl.samples, c.samples);
    }
}

TEST(CommandLine, BadArgumentsNameTheArgument) {
    struct Case {
        std::vector<const char*> args;
        // A substring of the error, so the wording around it may change. -2147483648 fits an int
        // and is "below 1", while -2147483649 is "out of range".
        const char* mentions;
    } cases[] = {
        {{"abc"}, "\"abc\""},
        {{""}, "\"\""},
        {{"12abc"}, "\"12abc\""},
        // Digits and nothing else: no sign, no white space on either side.
        {{"64 "}, "\"64 \""},
        {{" 16"}, "only the digits 0 to 9"},
        {{"\t16"}, "only the digits 0 to 9"},
        {{"\n16"}, "only the digits 0 to 9"},
        {{"+16"}, "only the digits 0 to 9"},
        {{"16\n"}, "after the number"},
        {{"1 6"}, "after the number"},
        {{"0x10"}, "after the number"},
        {{"1e3"}, "after the number"},
        {{"-"}, "no digits"},
        {{"-0"}, "below 1"},
        {{"000"}, "below 1"},
        {{"-2147483648"}, "below 1"},
        {{"00000000000000000000002147483648"}, "out of range"},
        {{"0"}, "below 1"},
        {{"-5"}, "below 1"},
        {{"2147483648"}, "out of range"},
        {{"-2147483649"}, "out of range"},
        {{"99999999999999999999999"}, "out of range"},
        {{"64", "x"}, "too many arguments"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.action, CommandLine::Action::Error) << c.mentions;
        EXPECT_NE(cl.error.find(c.mentions), std::string::npos) << cl.error;
    }
}

TEST(CommandLine, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) EXPECT_EQ(parse({flag}).action, CommandLine::Action::Help) << flag;
    // Only the start of the usage text is pinned.
    EXPECT_EQ(usageText().rfind("usage: dirpole [SAMPLES]", 0), 0u);
    EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::Version);
    // The literals join at compile time, so DIRPOLE_VERSION must itself be a string literal.
    EXPECT_EQ(versionText(), "dirpole " DIRPOLE_VERSION "\n");
    EXPECT_EQ(parse({"--version", "64"}).action, CommandLine::Action::Error);
}
