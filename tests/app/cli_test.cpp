/*
 * Pins down what parseCommandLine makes of an argument list: the action it picks, the values it
 * fills in and the wording of a refusal. Command lines go through one helper that puts a program
 * name in front, and most tests walk a table whose rows hold the arguments and what must come
 * back. Refusals are matched by a piece of the message, so the rest of the wording may change. The
 * tests keep no state between them, but some rows depend on the file system: /tmp must be a
 * directory and /nonexistent-dirpole-dir must not exist.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the vector by value because it inserts into it. The array handed on dies when this
// returns, so the result must not keep a pointer into it; the strings themselves belong to the
// caller.
CommandLine parse(std::vector<const char*> args) {
    // Takes the place of argv[0], so the first real argument is at index 1: parse({"64"}) passes a
    // count of 2, parse({}) a count of 1.
    args.insert(args.begin(), "dirpole");
    // Unlike the argv of main, this array has no null pointer after its last element, so argc is
    // the only end the parser may rely on.
    return parseCommandLine(static_cast<int>(args.size()), args.data());
}

}  // namespace

// The edges of what counts as a valid sample count: no argument gives the default 8192, 1 is the
// smallest and 2147483647, the largest 32-bit int, the biggest. Leading zeros do not count against
// the range: "0002147483647" has 13 digits but still fits.
TEST(CommandLine, GoodCounts) {
    struct Case {
        // An empty list means no argument at all. That differs from a list holding one empty
        // string, which is refused in the next test.
        std::vector<const char*> args;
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

// The value decides which message appears. "-2147483648" still fits an int, so it is "below 1",
// while "-2147483649" does not and is "out of range"; on the other side 2147483648 is the first
// value too large, with or without leading zeros. With two positional arguments the complaint is
// about their number, not about the bad "x".
TEST(CommandLine, BadArgumentsNameTheArgument) {
    struct Case {
        std::vector<const char*> args;
        // Where a row expects the argument itself, the quotes are part of the text: they make the
        // trailing space of "64 " and the empty argument visible in the message.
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
        // Prints the actual message on failure. Both checks are EXPECT, so one wrong row does not
        // hide the rows after it.
        EXPECT_NE(cl.error.find(c.mentions), std::string::npos) << cl.error;
    }
}

TEST(CommandLine, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) EXPECT_EQ(parse({flag}).action, CommandLine::Action::Help) << flag;
    // rfind with start position 0 can match only at the very beginning, so this tests that the
    // text starts with the usage line, whatever follows it.
    EXPECT_EQ(usageText().rfind("usage: dirpole [SAMPLES]", 0), 0u);
    EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::Version);
    // Adjacent literals are joined at compile time, so DIRPOLE_VERSION has to be a string literal,
    // not a number.
    EXPECT_EQ(versionText(), "dirpole " DIRPOLE_VERSION "\n");
    // The version flag must stand alone, whereas help is accepted beside other valid arguments.
    EXPECT_EQ(parse({"--version", "64"}).action, CommandLine::Action::Error);
    // The usage beside arguments that would render (beside any that would be
    // refused: BadMaterialAndOutputOptions).
    for (std::vector<const char*> args : std::vector<std::vector<const char*>>{
             {"64", "-h"}, {"--help", "--material", "marble", "--job"}, {"--backend=gang", "--help"}}) {
        // Help wins wherever it stands, first or last, as long as the remaining arguments are
        // valid.
        EXPECT_EQ(parse(args).action, CommandLine::Action::Help) << args[0];
    }
}

// Expected coefficients are the given ones divided by the scale, which is 4 when --scale is
// absent: "1,2,3" gives a red scattering of 0.25, and --scale 0.5 doubles the values instead. g is
// never scaled, so -0.5 stays -0.5. Without a material option the scene's own values come through
// undivided.
TEST(CommandLine, Materials) {
    struct Case {
        std::vector<const char*> args;
        int samples;
        // One channel per vector, a different one each time, so that swapped components show up.
        // The comparison is exact; the scales in the table are powers of two, which divide without
        // extra rounding. A row with a scale such as 3 would have to round just as the parser
        // does.
        float sigma_s_red, sigma_a_blue, g_green;  // of the medium, per scene unit
        // A directory given with -o gains a slash unless it already ends in one, so "/tmp" and
        // "/tmp/" both give "/tmp/". An --output-prefix is kept as typed, because file names are
        // appended straight to it.
        const char* prefix;
    } cases[] = {
        // The scene's own material, in the current directory.
        {{}, 8192, sigma_s.x, sigma_a.z, g.y, ""},
        {{"--material", "marble"}, 8192, static_cast<float>(2.19 / 4.0), static_cast<float>(0.0071 / 4.0), 0.0f, ""},
        {{"64", "--material=marble", "--scale", "1"}, 64, 2.19f, 0.0071f, 0.0f, ""},
        {{"--scale=0.5", "--material", "ketchup", "16"}, 16, 0.36f, 2.9f, 0.0f, ""},
        {{"--material", "spectralon"}, 8192, static_cast<float>(11.6 / 4.0), 0.0f, 0.0f, ""},
        {{"--sigma-s", "1,2,3", "--sigma-a", "0,0.5,0.25", "--scale", "1"}, 8192, 1.0f, 0.25f, 0.0f, ""},
        {{"--sigma-s", "1,2,3", "--sigma-a=0,0,4", "--g", "0.1,-0.5,0.9"}, 8192, 0.25f, 1.0f, -0.5f, ""},
        {{"-o", "/tmp", "8"}, 8, sigma_s.x, sigma_a.z, g.y, "/tmp/"},
        {{"-o", "/tmp/"}, 8192, sigma_s.x, sigma_a.z, g.y, "/tmp/"},
        {{"--output-prefix", "run1-"}, 8192, sigma_s.x, sigma_a.z, g.y, "run1-"},
        {{"--output-prefix=/tmp/run2-"}, 8192, sigma_s.x, sigma_a.z, g.y, "/tmp/run2-"},
        // Decimal numbers in their other spellings.
        {{"--material", "marble", "--scale", "+4."},
         8192,
         static_cast<float>(2.19 / 4.0),
         static_cast<float>(0.0071 / 4.0),
         0.0f,
         ""},
        {{"--sigma-s", "1E0,+2,3", "--sigma-a", ".0,0.5,25e-2", "--scale", "1", "--g", "-0,-.5,0"},
         8192,
         1.0f,
         0.25f,
         -0.5f,
         ""},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        // Only a label for failures. The first row has no arguments, so args[0] must not be read
        // there.
        const std::string args = c.args.empty() ? "(none)" : c.args[0];
        // ASSERT rather than EXPECT: after a refusal the other fields say nothing useful, so the
        // test ends here with the parser's message.
        ASSERT_EQ(cl.action, CommandLine::Action::Render) << args << ": " << cl.error;
        EXPECT_EQ(cl.samples, c.samples) << args;
        EXPECT_EQ(cl.medium.sigma_s.x, c.sigma_s_red) << args;
        EXPECT_EQ(cl.medium.sigma_a.z, c.sigma_a_blue) << args;
        EXPECT_EQ(cl.medium.g.y, c.g_green) << args;
        EXPECT_EQ(cl.outputPrefix, c.prefix) << args;
    }
    EXPECT_EQ(parse({"--material-list"}).action, CommandLine::Action::ListMaterials);
}

// Refused like a bad sample count: an error that names the argument.
TEST(CommandLine, BadMaterialAndOutputOptions) {
    // Some rows settle which complaint comes first or how far a rule reaches. A typed 0 fails as
    // "must be above 0", but 1e-50 is positive and becomes 0 only as a float, whose smallest
    // positive value is about 1.4e-45; 1e-40 survives as a float and fails later, on the derived
    // constants. Leading zeros are limited in --rows, unlike in the sample count. "-h" and
    // "--help" count as one option given twice.
    struct Case {
        std::vector<const char*> args;
        // With -o the quoted path ends in a slash the user did not type: the slash is added before
        // the directory is looked up. For --output-prefix the directory checked is the part before
        // the file name's beginning.
        const char* mentions;
    } cases[] = {
        {{"--material", "granite"}, "unknown material \"granite\""},
        {{"--material", "Marble"}, "unknown material \"Marble\""},
        {{"--material"}, "--material needs a value"},
        {{"--material", "marble", "--material", "apple"}, "--material given twice"},
        {{"--material", "marble", "--sigma-s", "1,1,1", "--sigma-a", "0,0,0"}, "cannot be combined"},
        {{"--material", "marble", "--g", "0,0,0"}, "--material and --g cannot be combined"},
        {{"--scale", "2"}, "--scale applies to --material"},
        {{"--material", "marble", "--scale", "0"}, "invalid --scale \"0\""},
        {{"--material", "marble", "--scale", "-1"}, "invalid --scale \"-1\""},
        {{"--material", "marble", "--scale", "inf"}, "invalid --scale \"inf\""},
        {{"--material", "marble", "--scale", "2x"}, "invalid --scale \"2x\""},
        {{"--material", "marble", "--scale", ""}, "invalid --scale \"\""},
        // Decimal only: no hexadecimal, no spelling of infinity or not-a-number.
        {{"--material", "marble", "--scale", "0x4"}, "invalid --scale \"0x4\""},
        {{"--material", "marble", "--scale", "infinity"}, "invalid --scale \"infinity\""},
        {{"--material", "marble", "--scale", "+-4"}, "invalid --scale \"+-4\""},
        {{"--material", "marble", "--scale", "4 "}, "invalid --scale \"4 \""},
        {{"--sigma-s", "0x1p0,1,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s \"0x1p0,1,1\""},
        {{"--sigma-s", "1,1,1", "--sigma-a", "0,0,0x0"}, "invalid --sigma-a \"0,0,0x0\""},
        {{"--sigma-s", "1,1,1", "--sigma-a", "0,0,0", "--g", "0,-nan,0"}, "invalid --g \"0,-nan,0\""},
        {{"--sigma-s", "1,1,1"}, "--sigma-s needs --sigma-a"},
        {{"--sigma-a", "1,1,1"}, "--sigma-a needs --sigma-s"},
        {{"--g", "0,0,0"}, "--g needs --sigma-s"},
        {{"--sigma-s", "1,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s \"1,1\""},
        {{"--sigma-s", "1,1,1,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s \"1,1,1,1\""},
        {{"--sigma-s", "1,,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s \"1,,1\""},
        {{"--sigma-s", "1, 1,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s \"1, 1,1\""},
        {{"--sigma-s", "1,nan,1", "--sigma-a", "0,0,0"}, "invalid --sigma-s \"1,nan,1\""},
        {{"--sigma-s", "1,0,1", "--sigma-a", "0,0,0"}, "scattering must be above 0"},
        {{"--sigma-s", "1,1,1", "--sigma-a", "0,-1e-3,0"}, "absorption must be 0 or more"},
        {{"--sigma-s", "1,1,1", "--sigma-a", "0,0,0", "--g", "0,1,0"}, "g must lie between -1 and 1"},
        {{"--sigma-s", "1,1,1", "--sigma-a", "0,0,0", "--g", "-1,0,0"}, "g must lie between -1 and 1"},
        // Finite input whose derived constants the estimators cannot carry.
        {{"--sigma-s", "1e30,1,1", "--sigma-a", "1e30,0,0"}, "cannot render this --sigma-s/--sigma-a material"},
        {{"--material", "cappuccino-powder", "--scale", "1e-9"}, "cannot render --material cappuccino-powder"},
        {{"--sigma-s", "1e-50,1,1", "--sigma-a", "0,0,0"}, "scattering (red) is 0"},
        {{"--sigma-s", "1e-40,1,1", "--sigma-a", "0,0,0"}, "not all finite"},
        {{"--material-list", "64"}, "--material-list takes no other argument"},
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        // A dash before anything but a digit is an option, not a sample count.
        {{"-o=."}, "unknown option \"-o=.\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"-o"}, "-o needs a value"},
        {{"-o", ""}, "invalid -o \"\""},
        {{"-o", "/nonexistent-dirpole-dir"}, "\"/nonexistent-dirpole-dir/\" is not an existing directory"},
        {{"--output-prefix", "/nonexistent-dirpole-dir/x-"}, "is not an existing directory"},
        {{"-o", "/tmp", "--output-prefix", "a"}, "-o and --output-prefix cannot be combined"},
        // The sample count keeps its own messages among options.
        {{"--material", "marble", "abc"}, "\"abc\""},
        {{"--material", "marble", "64", "65"}, "too many arguments"},
        // Parts and back ends.
        {{"--rows", "0:8"}, "invalid --rows \"0:8\": expected FIRST:END, multiples of 16"},
        {{"--rows", "16:16"}, "invalid --rows \"16:16\""},
        {{"--rows", "32:16"}, "invalid --rows \"32:16\""},
        {{"--rows", "0:528"}, "invalid --rows \"0:528\""},
        {{"--rows", "0-16"}, "invalid --rows \"0-16\""},
        {{"--rows", "-16:16"}, "invalid --rows \"-16:16\""},
        {{"--rows", "+0:16"}, "invalid --rows \"+0:16\""},
        {{"--rows", "0:16 "}, "invalid --rows \"0:16 \""},
        {{"--rows", ":16"}, "invalid --rows \":16\""},
        {{"--rows", "0:0x10"}, "invalid --rows \"0:0x10\""},
        {{"--rows", "0:00000000000016"}, "invalid --rows"},
        {{"--rows", ""}, "invalid --rows \"\""},
        {{"--rows"}, "--rows needs a value"},
        {{"--rows", "0:16", "--rows", "16:32"}, "--rows given twice"},
        {{"--part", "3/3"}, "invalid --part \"3/3\": expected K/N, N parts from 1 to 32"},
        {{"--part", "0/0"}, "invalid --part \"0/0\""},
        {{"--part", "0/33"}, "invalid --part \"0/33\""},
        {{"--part", "-1/4"}, "invalid --part \"-1/4\""},
        {{"--part", "1"}, "invalid --part \"1\""},
        {{"--part", "1/2/3"}, "invalid --part \"1/2/3\""},
        {{"--part", "1/4", "--rows", "0:16"}, "--rows and --part cannot be combined"},
        {{"--backend", "ispc"}, "invalid --backend \"ispc\": expected scalar, gang or montecarlo"},
        {{"--backend", "Gang"}, "invalid --backend \"Gang\""},
        {{"--backend", ""}, "invalid --backend \"\""},
        {{"--backend"}, "--backend needs a value"},
        {{"--format", "png"}, "invalid --format \"png\": expected pfm or exr"},
        {{"--format", "EXR"}, "invalid --format \"EXR\""},
        {{"--format", "exr", "--format=pfm"}, "--format given twice"},
        // One path gives no standard error: the reference needs two (1 for the others is fine).
        {{"1", "--backend", "montecarlo"}, "the Monte Carlo back end needs at least 2 samples per pixel"},
        {{"--part", "0/2", "--backend=montecarlo", "1"}, "needs at least 2 samples per pixel"},
        {{"--job", "--material-list"}, "--material-list takes no other argument"},
        {{"--job", "--version"}, "--version takes no other argument"},
        {{"--job", "64", "--job"}, "--job given twice"},
        // Refused wherever --help stands.
        {{"--help", "--bogus"}, "unknown option \"--bogus\""},
        {{"--bogus", "--help"}, "unknown option \"--bogus\""},
        {{"-h", "12x"}, "invalid sample count \"12x\""},
        {{"--help", "--material", "granite"}, "unknown material \"granite\""},
        {{"--help", "--part", "3/3"}, "invalid --part \"3/3\""},
        {{"--help", "--version"}, "--version takes no other argument"},
        {{"--help", "--material-list"}, "--material-list takes no other argument"},
        {{"-h", "--help"}, "--help given twice"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.action, CommandLine::Action::Error) << c.mentions;
        EXPECT_NE(cl.error.find(c.mentions), std::string::npos) << c.mentions << ": " << cl.error;
    }
}

// Parts and back ends: the band each option gives, and what a full run keeps.
TEST(CommandLine, PartsAndBackEnds) {
    // Bands are in pixel rows and always whole tile rows of 16. For --part 1/3, 32 / 3 rounds down
    // to 10 tile rows before it and 64 / 3 to 21 before the next part, so it covers rows 160 to
    // 336.
    struct Case {
        std::vector<const char*> args;
        // Set by the option being given, not by the size of the band: "0:512" and "0/1" cover the
        // whole image and still count as a part.
        bool part;
        // endRow is one past the last row, so the next band starts at exactly that number.
        int firstRow, endRow;
        bool scalar, gang, job;
        // The default lets rows that do not name the reference leave this last value out.
        bool montecarlo = false;  // the reference renders only when --backend names it
    } cases[] = {
        {{"16"}, false, 0, 512, true, true, false},
        {{"--rows", "0:16"}, true, 0, 16, true, true, false},
        {{"--rows=496:512", "--backend", "gang"}, true, 496, 512, false, true, false},
        {{"--rows", "0:512"}, true, 0, 512, true, true, false},
        {{"--part", "0/1"}, true, 0, 512, true, true, false},
        // 32 tile rows in N bands: floor(32 K / N) tile rows before part K.
        {{"--part", "0/3"}, true, 0, 160, true, true, false},
        {{"--part", "1/3"}, true, 160, 336, true, true, false},
        {{"--part", "2/3", "--job"}, true, 336, 512, true, true, true},
        {{"--part", "31/32"}, true, 496, 512, true, true, false},
        {{"--part", "7/8", "--backend=scalar"}, true, 448, 512, true, false, false},
        {{"--backend", "gang", "--job", "64"}, false, 0, 512, false, true, true},
        {{"--backend", "montecarlo"}, false, 0, 512, false, false, false, true},
        {{"--backend=montecarlo", "--part", "1/2", "--job"}, true, 256, 512, false, false, true, true},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        // Shows at most the first two arguments. Reading args[0] unchecked needs each row to have
        // at least one, so a row with an empty list cannot be added here as it stands.
        const std::string args = c.args[0] + std::string(" ") + (c.args.size() > 1 ? c.args[1] : "");
        ASSERT_EQ(cl.action, CommandLine::Action::Render) << args << ": " << cl.error;
        EXPECT_EQ(cl.choice.part, c.part) << args;
        EXPECT_EQ(cl.choice.firstRow, c.firstRow) << args;
        EXPECT_EQ(cl.choice.endRow, c.endRow) << args;
        EXPECT_EQ(cl.choice.renders(Backend::Scalar), c.scalar) << args;
        EXPECT_EQ(cl.choice.renders(Backend::Gang), c.gang) << args;
        EXPECT_EQ(cl.choice.renders(Backend::MonteCarlo), c.montecarlo) << args;
        EXPECT_EQ(cl.choice.job, c.job) << args;
    }
    // The parts of every N cover the rows once, in order, none empty.
    for (int n = 1; n <= kMaxParts; ++n) {
        // The row where the next part has to start. Beginning at 0 and requiring each firstRow to
        // equal it rules out gaps and overlaps; for n = 3 it goes 0, 160, 336, 512.
        int next = 0;
        for (int k = 0; k < n; ++k) {
            // A named string, because parse receives only the pointer from c_str(), which must
            // stay valid during the call.
            const std::string part = std::to_string(k) + "/" + std::to_string(n);
            const CommandLine cl = parse({"--part", part.c_str()});
            ASSERT_EQ(cl.action, CommandLine::Action::Render) << part;
            EXPECT_EQ(cl.choice.firstRow, next) << part;
            // Tightest at 32 parts, where each band is a single tile row; a 33rd part would leave
            // one of them empty, which is why "0/33" is refused.
            EXPECT_GT(cl.choice.endRow, cl.choice.firstRow) << part;
            next = cl.choice.endRow;
        }
        EXPECT_EQ(next, 512) << n;
    }
    // What the manifest says of the material.
    EXPECT_EQ(parse({}).materialName, "");
    // 0 stands for no scale: the scene's own material is not divided by anything.
    EXPECT_EQ(parse({}).scale, 0.0);
    EXPECT_EQ(parse({"--material", "marble"}).materialName, "marble");
    // The same default of 4 by which the coefficients in the Materials test are divided.
    EXPECT_EQ(parse({"--material", "marble"}).scale, 4.0);
    EXPECT_EQ(parse({"--sigma-s", "1,1,1", "--sigma-a", "0,0,0", "--scale", "2"}).scale, 2.0);
}

// The files each format names: in OpenEXR the standard error is a layer of
// the image's file, so the reference writes one file, or one and its
// manifest for a part; PFM keeps its names.
TEST(CommandLine, OutputFilesByFormat) {
    // A row may ask for one back end's files although its command line names none, since both
    // scalar and gang render by default. The reference rows use 2 samples because 1 would be
    // refused. A part's name carries its band: 1/2 becomes rows-256-512.
    struct Case {
        std::vector<const char*> args;
        Backend backend;
        // Compared as a whole list, so order matters: the image first, then the standard error or
        // the manifest.
        std::vector<std::string> files;
    } const cases[] = {
        {{"1"}, Backend::Scalar, {"d/image_dirpole.pfm"}},
        {{"1", "--format", "exr"}, Backend::Scalar, {"d/image_dirpole.exr"}},
        {{"1", "--format=exr"}, Backend::Gang, {"d/image_dirpole.ispc.exr"}},
        {{"2", "--backend", "montecarlo"},
         Backend::MonteCarlo,
         {"d/image_montecarlo.pfm", "d/image_montecarlo.stderr.pfm"}},
        {{"2", "--backend", "montecarlo", "--format", "exr"}, Backend::MonteCarlo, {"d/image_montecarlo.exr"}},
        {{"2", "--backend", "montecarlo", "--format", "exr", "--part", "1/2"},
         Backend::MonteCarlo,
         {"d/image_montecarlo.rows-256-512.exr", "d/image_montecarlo.rows-256-512.json"}},
        {{"1", "--format", "exr", "--rows", "0:16"},
         Backend::Gang,
         {"d/image_dirpole.ispc.rows-0-16.exr", "d/image_dirpole.ispc.rows-0-16.json"}},
        {{"1", "--format", "pfm", "--rows", "0:16"},
         Backend::Scalar,
         {"d/image_dirpole.rows-0-16.pfm", "d/image_dirpole.rows-0-16.json"}},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        ASSERT_EQ(cl.action, CommandLine::Action::Render) << c.files[0] << ": " << cl.error;
        // The prefix is passed directly instead of through -o, which would insist that the
        // directory "d" exists.
        EXPECT_EQ(outputFiles(backendInfo(c.backend), cl.choice, "d/"), c.files);
    }
}

// --model: each name, the default, and what is refused.
TEST(CommandLine, Models) {
    EXPECT_EQ(parse({}).model, ModelKind::Directional);
    for (const ModelInfo& m : kModels) {
        // The two lists put --model before the sample count and after another option, to show that
        // its position does not matter. The vector type is spelled out because nested braces alone
        // would not tell the loop what to iterate over.
        for (const std::vector<const char*>& args :
             {std::vector<const char*>{"--model", m.name, "64"},
              std::vector<const char*>{"--backend", "gang", "--model", m.name}}) {
            const CommandLine cl = parse(args);
            ASSERT_EQ(cl.action, CommandLine::Action::Render) << m.name << ": " << cl.error;
            EXPECT_EQ(cl.model, m.kind) << m.name;
        }
        // Ties the help text to the table: a model added to kModels but not mentioned in the usage
        // fails here.
        EXPECT_NE(usageText().find(m.name), std::string::npos) << m.name;
    }
    // Covers the spelling with an equals sign. It needs at least three entries in kModels, and the
    // string is named so that its c_str() outlives the call below.
    const std::string model = std::string("--model=") + kModels[2].name;
    EXPECT_EQ(parse({model.c_str()}).model, kModels[2].kind);
    // Names are case-sensitive, and repeating the option is refused even with the same value. The
    // reference refuses --model even when it names the default, directional, so the parser has to
    // know whether the option was given, not just which model resulted. The first row spells out
    // the list of names in order, so renaming or reordering them in the message fails it.
    struct Case {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        {{"--model", "dipole"},
         "unknown model \"dipole\"; the models are directional, standard, better, normalized, beam, sphere, "
         "sphere-beam"},
        {{"--model", "Better"}, "unknown model \"Better\""},
        {{"--model", "better", "--model", "better"}, "--model given twice"},
        {{"--model"}, "--model needs a value"},
        {{"--model", "standard", "--backend", "montecarlo", "256"},
         "--model does not apply to --backend montecarlo: the Monte Carlo reference"},
        {{"--backend=montecarlo", "--model=directional", "256"}, "has no BSSRDF model"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.action, CommandLine::Action::Error) << c.mentions;
        EXPECT_NE(cl.error.find(c.mentions), std::string::npos) << c.mentions << ": " << cl.error;
    }
}
