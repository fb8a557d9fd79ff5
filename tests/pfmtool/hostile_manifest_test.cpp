// pfmtool check and merge on parts made to harm whoever runs them: strings
// that would drive the terminal, text that is not UTF-8, names that lead to
// FIFOs or to other files. Each is refused with its status, the run never
// blocks (an alarm ends a child that would), and nothing it prints holds a
// control character or a byte of a file that is not a part's image.
#include "support/child_process.h"
#include "io/json.h"
#include "io/manifest.h"
#include "io/pfm.h"
#include "io/sha256.h"
#include "io/text.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 2;
constexpr int kHeight = 4;
constexpr unsigned kBoundSeconds = 30;  // far beyond a run of a few milliseconds: only a blocked one reaches it
const char kSecret[] = "root:$6$not-for-your-eyes\x1b[31m:19000:0:99999:7:::\n";

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// p0 (rows 0:2) and p1 (rows 2:4) of a 2 x 4 image, each its PFM and its
// manifest as text; `edit` may change the manifest p1 before it is written.
void writeParts(const fs::path& dir, const std::function<void(Json&)>& edit = nullptr) {
    for (int k = 0; k < 2; ++k) {
        const int first = 2 * k;
        std::vector<float> rgb(static_cast<size_t>(kWidth) * 2 * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>(first * 100) + static_cast<float>(i);
        const std::string name = "p" + std::to_string(k);
        const std::string image = name + partImageSuffix(first, first + 2);
        std::string error;
        ASSERT_TRUE(writePfm((dir / image).string(), rgb.data(), kWidth, 2, error)) << error;
        PartManifest m;
        m.program = "dirpole 1.0.0";
        m.backend = "gang";
        m.samples = 16;
        m.material = Json::object().add("name", Json::string("marble"));
        m.width = kWidth;
        m.height = kHeight;
        m.firstRow = first;
        m.endRow = first + 2;
        m.images = {{"radiance", image, sha256Hex(rgb.data(), rgb.size() * sizeof(float))}};
        Json j = manifestJson(m);
        if (k == 1 && edit) edit(j);
        writeText(dir / (name + ".json"), writeJson(j));
    }
}

// Replaces the first `from` in p1's manifest text: bytes that the writer
// would never write.
void editText(const fs::path& dir, const std::string& from, const std::string& to) {
    std::string text = readAll(dir / "p1.json");
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    writeText(dir / "p1.json", text.replace(at, from.size(), to));
}

Json& member(Json& j, const char* key) { return *const_cast<Json*>(j.find(key)); }

Json& firstImage(Json& j) { return const_cast<Json&>(j.find(kImagesMember)->items[0]); }

// What a terminal would take as a command, or as no text at all: a control
// character other than the line feed (C0, DEL, C1), or a byte outside UTF-8.
std::string firstUnsafe(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = utf8Sequence(text, at, code);
        if (length == 0) return "byte " + std::to_string(at) + ": not UTF-8";
        if (code != '\n' && isControlCharacter(code)) return "byte " + std::to_string(at) + ": a control character";
        at += length;
    }
    return "";
}

struct ToolRun {
    ChildSetup setup;
    ChildResult result;

    std::string describe() const {
        std::string text = "pfmtool";
        for (size_t i = 1; i < setup.argv.size(); ++i) text += " " + setup.argv[i];
        return text + ": status " + std::to_string(result.status) + ", signal " + std::to_string(result.signal) +
               "\nstdout: " + result.out + "\nstderr: " + result.err;
    }
};

ToolRun pfmtool(const fs::path& dir, const std::vector<std::string>& args) {
    ToolRun run;
    run.setup.argv = {PFMTOOL_PATH};
    run.setup.argv.insert(run.setup.argv.end(), args.begin(), args.end());
    run.setup.dir = dir;
    run.setup.alarmSeconds = kBoundSeconds;
    run.result = runChild(run.setup);
    return run;
}

}  // namespace

TEST(HostileManifest, IsRefusedWithoutBlockingOrEchoingIt) {
    TempDir elsewhere;  // the other user's files, outside the parts' folder
    writeText(elsewhere.path / "shadow", kSecret);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;  // writes the parts into the folder
        int checkStatus;
        int mergeStatus;
        const char* mentions;  // in the stderr of both, unless the check passes
    };
    auto parts = [](std::function<void(Json&)> edit) { return [edit](const fs::path& d) { writeParts(d, edit); }; };
    const Case cases[] = {
        {"an escape sequence in a member the parts differ in",
         parts([](Json& j) { member(j, "program") = Json::string("dirpole 1.0.0\x1b[2J\x1b]0;owned\x07"); }), 0, 3,
         "\"program\" is \"dirpole 1.0.0\\u001b[2J\\u001b]0;owned\\u0007\""},
        {"a C1 CSI, raw UTF-8, in the material's name",
         [](const fs::path& d) {
             writeParts(d);
             editText(d, "\"marble\"",
                      "\"\xc2\x9b"
                      "2J\"");
         },
         0, 3, "\"material\" is {\"name\": \"\\u009b2J\"}"},
        {"an escape sequence in a key", parts([](Json& j) { j.add("\x1b[31mseed", Json::integer(7)); }), 0, 3,
         "\"\\x1b[31mseed\" is 7"},
        {"an escape sequence in an image's name",
         parts([](Json& j) { member(firstImage(j), "file") = Json::string("\x1b[31m.rows-2-4.pfm"); }), 3, 3,
         "cannot read \"\\x1b[31m.rows-2-4.pfm\": No such file or directory"},
        {"an escape sequence in the format", parts([](Json& j) { member(j, "format") = Json::string("\x1b[31m"); }), 3,
         3, "\"format\" is \"\\x1b[31m\", not \"dirpole-part\""},
        {"a string that is not UTF-8",
         [](const fs::path& d) {
             writeParts(d);
             editText(d, "\"marble\"", "\"marbr\xe9\"");
         },
         3, 3, "invalid string: ill-formed UTF-8 byte"},
        {"a NUL in a string",
         [](const fs::path& d) {
             writeParts(d);
             editText(d, "\"marble\"", "\"marble\\u0000.pfm\"");
         },
         3, 3, "a NUL character (\\u0000) in a string"},
        {"an unknown back end", parts([](Json& j) { member(j, "backend") = Json::string("not-a-backend"); }), 3, 3,
         "\"backend\" is \"not-a-backend\", not one that writes parts"},
        {"an image that is a FIFO",
         [](const fs::path& d) {
             writeParts(d);
             fs::remove(d / "p1.rows-2-4.pfm");
             ASSERT_EQ(mkfifo((d / "p1.rows-2-4.pfm").c_str(), 0600), 0);
         },
         3, 3, "p1.rows-2-4.pfm\": it is a FIFO, not a regular file"},
        {"a manifest that is a FIFO",
         [](const fs::path& d) {
             writeParts(d);
             fs::remove(d / "p1.json");
             ASSERT_EQ(mkfifo((d / "p1.json").c_str(), 0600), 0);
         },
         2, 2, "cannot read \"p1.json\": it is a FIFO, not a regular file"},
        {"an image that is a link to another user's file",
         [&](const fs::path& d) {
             writeParts(d);
             fs::remove(d / "p1.rows-2-4.pfm");
             fs::create_symlink(elsewhere.path / "shadow", d / "p1.rows-2-4.pfm");
         },
         3, 3, "p1.rows-2-4.pfm\": it is a symbolic link, not a regular file"},
        {"an image that is no PFM",
         [](const fs::path& d) {
             writeParts(d);
             writeText(d / "p1.rows-2-4.pfm", kSecret);
         },
         3, 3, "p1.rows-2-4.pfm\": not a PFM file: its first word is not \"PF\""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir.path);
        const ToolRun check = pfmtool(dir.path, {"check", "p0.json", "p1.json"});
        const ToolRun merge = pfmtool(dir.path, {"merge", "out.pfm", "p0.json", "p1.json"});
        EXPECT_EQ(check.result.status, c.checkStatus) << c.what << "\n" << check.describe();
        EXPECT_EQ(merge.result.status, c.mergeStatus) << c.what << "\n" << merge.describe();
        for (const ToolRun* run : {&check, &merge}) {
            if (run->result.status != 0) {
                EXPECT_NE(run->result.err.find(c.mentions), std::string::npos) << c.what << "\n" << run->describe();
            }
            EXPECT_EQ(firstUnsafe(run->result.out + run->result.err), "") << c.what << "\n" << run->describe();
            EXPECT_EQ(run->result.err.find("root:"), std::string::npos) << c.what << "\n" << run->describe();
        }
        EXPECT_FALSE(fs::exists(dir.path / "out.pfm")) << c.what;
    }
}

// The merge writes whole files atomically, and a second kind of image
// beside the first: standard output can hold neither.
TEST(HostileManifest, MergeRefusesStandardOutput) {
    TempDir dir;
    writeParts(dir.path);
    const ToolRun run = pfmtool(dir.path, {"merge", "-", "p0.json", "p1.json"});
    EXPECT_EQ(run.result.status, 2) << run.describe();
    EXPECT_NE(run.result.err.find("merge writes files, not standard output"), std::string::npos) << run.describe();
    EXPECT_EQ(run.result.out, "") << run.describe();
    EXPECT_EQ(listDir(dir.path),
              (std::vector<std::string>{"p0.json", "p0.rows-0-2.pfm", "p1.json", "p1.rows-2-4.pfm"}));
    // A file named "-" is ./-.
    const ToolRun named = pfmtool(dir.path, {"merge", "./-", "p0.json", "p1.json"});
    EXPECT_EQ(named.result.status, 0) << named.describe();
    EXPECT_TRUE(fs::is_regular_file(dir.path / "-")) << named.describe();
}
