#include "cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "dirpole");
    return parseCommandLine(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(CommandLine, GoodCounts) {
    struct Case {
        std::vector<const char*> args;
        int samples;
    } cases[] = {
        {{}, 8192}, {{"64"}, 64}, {{"1"}, 1}, {{"2147483647"}, 2147483647}, {{"+16"}, 16},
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
        const char* mentions;
    } cases[] = {
        {{"abc"}, "\"abc\""},
        {{""}, "\"\""},
        {{"12abc"}, "\"12abc\""},
        {{"64 "}, "\"64 \""},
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

TEST(CommandLine, Help) {
    for (const char* flag : {"-h", "--help"}) EXPECT_EQ(parse({flag}).action, CommandLine::Action::Help) << flag;
    EXPECT_EQ(usageText().rfind("usage: dirpole [SAMPLES]", 0), 0u);
}
