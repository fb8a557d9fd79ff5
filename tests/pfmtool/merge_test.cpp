// pfmtool merge over parts of a small image: what fits is merged into the
// bytes of the whole, and each way parts can fail to make one image is
// refused with status 3, a message naming the part, and no output.
#include "pfmtool/merge.h"
#include "pfmtool/options.h"

#include "io/json.h"
#include "io/manifest.h"
#include "io/sha256.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds parts of a 4 x 8 image in a temporary folder, runs the merge and check functions in
// process on the paths of their manifests, and compares status, messages and file bytes. One
// formula for the pixels feeds both the parts and the expected whole, so a right merge must
// reproduce the expected file byte for byte. A case can go wrong at two moments: an edit changes a
// manifest before it is written, and a damage step changes the finished files. The merge starts
// only after both.
constexpr int kWidth = 4;
constexpr int kHeight = 8;

// The whole image's value of a channel: distinct everywhere.
float valueAt(int row, int column, int channel) { return static_cast<float>(100 * row + 10 * column + channel); }

// The negative scale is PFM's mark for little-endian samples. The text must match what the merge
// writes to the last digit, because the merged file is compared whole, header included.
std::string header(int rows) { return "PF\n" + std::to_string(kWidth) + " " + std::to_string(rows) + "\n-1.000000\n"; }

// Rows are appended in ascending order, 48 bytes each (4 pixels of 3 floats), so floats(0, 2),
// floats(2, 6) and floats(6, 8) joined equal floats(0, 8). That equality is what the merge tests
// rest on.
std::string floats(int first, int end, float offset = 0.0f) {
    std::string data;
    for (int y = first; y < end; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 3; ++k) {
                // The values are whole numbers up to 732 (row 7, column 3, channel 2), so an
                // offset of 0.5 is exact in a float and gives a value found nowhere in the first
                // image.
                const float v = valueAt(y, x, k) + offset;
                data.append(reinterpret_cast<const char*>(&v), sizeof v);
            }
    return data;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step reads it.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A part as dirpole writes one: rows first to end - 1, its PFM NAME.rows-
// FIRST-END.pfm (and a "stderr" image when asked) and its manifest
// NAME.json; `edit` changes the manifest.
struct PartSpec {
    // The end is exclusive: {2, 6} holds rows 2, 3, 4 and 5.
    int first, end;
    bool secondImage = false;
    // Runs after the images are written and their checksums taken, so it can make a manifest
    // contradict files that are themselves intact.
    std::function<void(Json&)> edit = nullptr;
};

// Returns the manifest's path, ready to be an argument of merge or check. The manifest names its
// images without a folder, and they are written beside it.
std::string writePart(const fs::path& dir, const std::string& name, const PartSpec& p) {
    PartManifest m;
    m.program = "dirpole 1.0.0";
    m.backend = "gang";
    m.samples = 16;
    m.material = Json::object().add("name", Json::string("marble")).add("scale", Json::exactDouble(4.0));
    m.width = kWidth;
    m.height = kHeight;
    m.firstRow = p.first;
    m.endRow = p.end;
    const std::string data = floats(p.first, p.end);
    const std::string image = name + partImageSuffix(p.first, p.end);
    write(dir / image, header(p.end - p.first) + data);
    // The checksum covers the samples alone, not the header, so a changed header has to be caught
    // by other means.
    m.images.push_back({"radiance", image, sha256Hex(data.data(), data.size())});
    if (p.secondImage) {
        const std::string error = floats(p.first, p.end, 0.5f);
        const std::string errorImage = name + ".stderr" + partImageSuffix(p.first, p.end);
        write(dir / errorImage, header(p.end - p.first) + error);
        m.images.push_back({"stderr", errorImage, sha256Hex(error.data(), error.size())});
    }
    Json j = manifestJson(m);
    // Last chance to alter the manifest: the image names and checksums in it are already settled
    // and stay as they are unless the edit touches them.
    if (p.edit) p.edit(j);
    write(dir / (name + ".json"), writeJson(j));
    return (dir / (name + ".json")).string();
}

// The key must be present, since the result of find is dereferenced unchecked; a new member is
// added with add instead. Casting const away is allowed because j itself is not const.
Json& memberOf(Json& j, const char* key) { return *const_cast<Json*>(j.find(key)); }

struct MergeRun {
    int status;
    std::string out, err;
};

// The first argument is the output's path and the rest are manifests. Both streams are captured,
// so a test can tell a report from a complaint.
MergeRun merge(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runMerge(args, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace

TEST(Merge, PartsInAnyOrderMakeTheWholeImage) {
    TempDir dir;
    const std::string out = (dir.path / "whole.pfm").string();
    // Rows 6:8 come first on purpose: the order in the output must come from the manifests' rows,
    // not from the arguments. The braced list writes all three parts before merge is entered.
    const MergeRun r = merge(
        {out, writePart(dir.path, "c", {6, 8}), writePart(dir.path, "a", {0, 2}), writePart(dir.path, "b", {2, 6})});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAll(out), header(kHeight) + floats(0, kHeight));
    EXPECT_NE(r.out.find("wrote \"" + out + "\": 4 x 8 radiance from 3 parts (gang, 16 samples)"), std::string::npos)
        << r.out;

    // A second image per part merges beside the first.
    TempDir two;
    const std::string out2 = (two.path / "whole.pfm").string();
    const MergeRun r2 = merge({out2, writePart(two.path, "a", {0, 4, true}), writePart(two.path, "b", {4, 8, true})});
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(readAll(out2), header(kHeight) + floats(0, kHeight));
    // Only whole.pfm was named in the arguments; the second output's name comes from putting the
    // image kind before the extension. The offset of 0.5 shows that the two kinds were not mixed
    // up.
    EXPECT_EQ(readAll(two.path / "whole.stderr.pfm"), header(kHeight) + floats(0, kHeight, 0.5f));
}

TEST(Merge, RefusesPartsThatDoNotMakeOneImage) {
    // One refusal: the parts to write, the harm done to them, and the status and part of the
    // message expected. Status 3 goes with parts that do not fit or are not valid, 2 with a
    // manifest that cannot be read or an output that must not be written.
    struct Case {
        const char* what;
        std::vector<PartSpec> parts;
        // Applied to the files after they are written.
        std::function<void(const fs::path&)> damage;
        int status;
        const char* mentions;
    };
    // The returned edit holds its own copy of the value, so it can run long after this call. The
    // key is kept as a bare pointer and must outlive the edit, as a string literal does.
    auto setMember = [](const char* key, Json value) { return [key, value](Json& j) { memberOf(j, key) = value; }; };
    auto setRows = [&](int first, int end) {
        return setMember("rows", Json::array({Json::integer(first), Json::integer(end)}));
    };
    // Many expected fragments start in the middle of a quoted path, because the temporary folder
    // before it differs from run to run.
    const Case cases[] = {
        {"rows missing in the middle", {{0, 2}, {4, 8}}, nullptr, 3, "rows 2:4 are in no part"},
        {"rows missing at the end", {{0, 2}, {2, 6}}, nullptr, 3, "rows 6:8 are in no part"},
        {"rows missing at the start", {{2, 8}}, nullptr, 3, "rows 0:2 are in no part"},
        {"an overlap", {{0, 4}, {2, 8}}, nullptr, 3, "p0.json\" both hold rows 2:4"},
        {"one row missing", {{0, 4}, {5, 8}}, nullptr, 3, "row 4 is in no part"},
        {"one row twice", {{0, 5}, {4, 8}}, nullptr, 3, "both hold row 4\n"},
        // Each manifest's checksum still matches its image; only the names
        // tell that the pixels of rows 0:4 would land in rows 4:8.
        {"rows swapped between two manifests",
         {{0, 4, false, setRows(4, 8)}, {4, 8, false, setRows(0, 4)}},
         nullptr,
         3,
         "p0.json\": not a part manifest: \"images\" entry 1: file \"p0.rows-0-4.pfm\" does not carry the "
         "manifest's rows 4:8"},
        {"the same part twice", {{0, 4}, {4, 8}, {0, 4}}, nullptr, 3, "both hold rows 0:4"},
        {"another back end",
         {{0, 4}, {4, 8, false, setMember("backend", Json::string("scalar"))}},
         nullptr,
         3,
         "p1.json\": \"backend\" is \"scalar\", but"},
        {"another sample count",
         {{0, 4}, {4, 8, false, setMember("samples", Json::integer(32))}},
         nullptr,
         3,
         "p1.json\": \"samples\" is 32, but"},
        {"another program version",
         {{0, 4}, {4, 8, false, setMember("program", Json::string("dirpole 1.0.1"))}},
         nullptr,
         3,
         "\"program\" is \"dirpole 1.0.1\""},
        {"another material",
         {{0, 4}, {4, 8, false, setMember("material", Json::object().add("name", Json::string("apple")))}},
         nullptr,
         3,
         "p1.json\": \"material\" is {\"name\": \"apple\"}"},
        {"another image size",
         {{0, 4},
          {4, 8, false,
           setMember("image", Json::object().add("width", Json::integer(kWidth)).add("height", Json::integer(16)))}},
         nullptr,
         3,
         "\"image\" is {\"width\": 4, \"height\": 16}"},
        {"a member only one part has",
         {{0, 4}, {4, 8, false, [](Json& j) { j.add("seed", Json::integer(7)); }}},
         nullptr,
         3,
         "p1.json\": \"seed\" is 7, but"},
        {"other image kinds", {{0, 4}, {4, 8, true}}, nullptr, 3, "its images are radiance stderr, but"},
        {"a bad checksum",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) {
             std::string bytes = readAll(d / "p1.rows-4-8.pfm");
             // Flips one bit and keeps the size, so only the checksum can tell. The last byte is
             // the high byte of the little-endian float 732, which becomes 0x45 instead of 0x44
             // and makes the value 2928.
             bytes[bytes.size() - 1] ^= 1;
             write(d / "p1.rows-4-8.pfm", bytes);
         },
         3,
         "p1.rows-4-8.pfm\" does not match the manifest's checksum"},
        {"a truncated image",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) {
             const std::string bytes = readAll(d / "p0.rows-0-4.pfm");
             // Rows 0:4 hold 192 bytes of samples; 187 remain, so the last float is gone and the
             // one before it is cut short.
             write(d / "p0.rows-0-4.pfm", bytes.substr(0, bytes.size() - 5));
         },
         3,
         "p0.json\": its radiance image cannot read"},
        {"an image of other rows",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) { write(d / "p1.rows-4-8.pfm", header(2) + floats(4, 6)); },
         3,
         "is 4 x 2 colour, not the 4 x 4 colour of rows 4:8"},
        {"a missing image",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) { fs::remove(d / "p1.rows-4-8.pfm"); },
         3,
         "p1.json\": its radiance image cannot read"},
        {"a truncated manifest",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) {
             const std::string text = readAll(d / "p1.json");
             // Half of the text lacks the closing brace, so it cannot parse as a complete JSON
             // object.
             write(d / "p1.json", text.substr(0, text.size() / 2));
         },
         3,
         "p1.json\": not a part manifest (corrupt or truncated)"},
        {"not a manifest",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) { write(d / "p1.json", "{\"format\": \"x\"}"); },
         3,
         "p1.json\": not a part manifest: \"format\" is \"x\""},
        {"a manifest that cannot be read",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) { fs::remove(d / "p1.json"); },
         2,
         "cannot read \""},
        {"a manifest that is a directory",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) {
             // The name has to be free before a directory can take it.
             fs::remove(d / "p1.json");
             fs::create_directory(d / "p1.json");
         },
         2,
         "p1.json\": it is a directory, not a regular file"},
        {"a manifest past the size limit",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) { write(d / "p1.json", std::string((size_t{1} << 20) + 1, ' ')); },
         3,
         "p1.json\": not a part manifest: larger than 1048576 bytes"},
        {"the output is a part's image",
         {{0, 4}, {4, 8}},
         [](const fs::path& d) { fs::create_hard_link(d / "p0.rows-0-4.pfm", d / "out.pfm"); },
         2,
         "refusing to write \""},
        // The second output is checked as the first is, and both before
        // either is written: out.pfm is not written either.
        {"the second output is a part's image",
         {{0, 4, true}, {4, 8, true}},
         [](const fs::path& d) { fs::create_symlink("p0.rows-0-4.pfm", d / "out.stderr.pfm"); },
         2,
         "out.stderr.pfm\": it is the input \""},
        {"the second output is a part's manifest",
         {{0, 4, true}, {4, 8, true}},
         [](const fs::path& d) { fs::create_symlink("p1.json", d / "out.stderr.pfm"); },
         2,
         "out.stderr.pfm\": it is the input \""},
        {"the second output is a directory",
         {{0, 4, true}, {4, 8, true}},
         [](const fs::path& d) { fs::create_directory(d / "out.stderr.pfm"); },
         2,
         "out.stderr.pfm\": it is a directory, not a regular file"},
        {"the second output is a device",
         {{0, 4, true}, {4, 8, true}},
         [](const fs::path& d) { fs::create_symlink("/dev/null", d / "out.stderr.pfm"); },
         2,
         "out.stderr.pfm\": it is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args{(dir.path / "out.pfm").string()};
        // Part i of a case becomes p0, p1 or p2, the names that the expected messages and damage
        // steps use. A case with a fourth part needs a fourth name here.
        const char* const names[] = {"p0", "p1", "p2"};
        for (size_t i = 0; i < c.parts.size(); ++i) args.push_back(writePart(dir.path, names[i], c.parts[i]));
        // The arguments are already collected, so a manifest removed here is still passed to the
        // merge by its path.
        if (c.damage) c.damage(dir.path);
        // The hard-link case creates out.pfm itself, so there its absence cannot be demanded; the
        // comparison of bytes below covers it instead.
        const bool outputExisted = fs::exists(dir.path / "out.pfm");
        std::vector<std::pair<fs::path, std::string>> inputs;
        // Taken after the damage, so the damaged bytes are the ones to be preserved. The test for
        // a regular file follows links: a link to a part is recorded too, while a directory or a
        // link to a device is left out.
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.is_regular_file()) inputs.emplace_back(entry.path(), readAll(entry.path()));
        const MergeRun r = merge(args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what;
        if (!outputExisted) {
            EXPECT_FALSE(fs::exists(dir.path / "out.pfm")) << c.what;
        }
        // Every input as it was before the merge.
        for (const auto& [path, bytes] : inputs) EXPECT_TRUE(readAll(path) == bytes) << c.what << ": " << path;
        // Nothing beside the parts: no temporary file of the output.
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_NE(entry.path().filename().string().front(), '.') << c.what;
    }
}

TEST(Merge, UsageAndCheck) {
    TempDir dir;
    EXPECT_EQ(merge({}).status, kExitFailure);
    // An output without a single part is a usage error too.
    EXPECT_EQ(merge({(dir.path / "out.pfm").string()}).status, kExitFailure);

    const std::string good = writePart(dir.path, "a", {0, 4});
    const std::string bad = writePart(dir.path, "b", {4, 8});
    // Every sample is 1 higher while header and size stay right, so b disagrees with its manifest
    // in the checksum alone.
    write(dir.path / "b.rows-4-8.pfm", header(4) + floats(4, 8, 1.0f));
    std::ostringstream out, err;
    // One run reports the good part on standard output and the bad one on standard error: a
    // failing part does not silence the others.
    EXPECT_EQ(runCheck({good, bad}, out, err), kExitPartsDoNotFit);
    EXPECT_NE(out.str().find("\"" + good + "\": rows 0:4, gang, 16 samples: whole"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("\"" + bad + "\": its radiance image"), std::string::npos) << err.str();
    std::ostringstream out2, err2;
    // Rows 0:4 of 8 pass on their own: check judges the parts it is given and does not ask that
    // they cover the image, as merge does.
    EXPECT_EQ(runCheck({good}, out2, err2), kExitOk);
    EXPECT_EQ(runCheck({}, out2, err2), kExitFailure);

    // One sample is one.
    const std::string once =
        writePart(dir.path, "once", {0, 8, false, [](Json& j) { memberOf(j, "samples") = Json::integer(1); }});
    std::ostringstream out3, err3;
    EXPECT_EQ(runCheck({once}, out3, err3), kExitOk) << err3.str();
    // The colon right after "sample" is what rules out the plural.
    EXPECT_NE(out3.str().find(": rows 0:8, gang, 1 sample: whole"), std::string::npos) << out3.str();
    // The output lies in the parts' folder but shares no name with once.json or once.rows-0-8.pfm,
    // so it is not refused as an input.
    const MergeRun r = merge({(dir.path / "once.whole.pfm").string(), once});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("from 1 part (gang, 1 sample)\n"), std::string::npos) << r.out;
}
