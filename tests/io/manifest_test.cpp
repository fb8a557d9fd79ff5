// The part manifests' pieces: SHA-256 against published vectors, the strict
// JSON reader's refusals, and a manifest's checks of its members.
#include "io/json.h"
#include "io/manifest.h"
#include "io/sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// Checks the pieces a part manifest is built from, going from the bottom up: digests of known
// texts, then JSON text written and parsed back or refused, then whole manifests. The manifest
// cases build on one valid sample, turn it into a Json value and damage a single member before
// reading it. Refusals are judged by their message as well as by the false return, so an input
// rejected for an unrelated reason still fails the test.
TEST(Sha256, PublishedVectors) {
    struct Case {
        // A std::string rather than a pointer, so that the million-byte case can be built in place
        // and carries its own length.
        std::string text;
        const char* hex;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padded block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // A failure prints the length, not the text, which can be a million characters long.
    for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.text.data(), c.text.size()), c.hex) << c.text.size();
}

TEST(Json, ReadsWhatItWritesExactly) {
    Json j = Json::object();
    j.add("name", Json::string("a \"quoted\"\\ name\n\x01"))
        .add("f", Json::exactFloat(0.351300001f))
        .add("d", Json::exactDouble(0.1))
        .add("n", Json::integer(-42))
        .add("list", Json::array({Json::integer(1), Json{}, Json::object()}));
    Json back;
    std::string error;
    ASSERT_TRUE(parseJson(writeJson(j), back, error)) << error;
    EXPECT_TRUE(back == j);
    EXPECT_EQ(static_cast<float>(back.find("f")->number), 0.351300001f);
    EXPECT_EQ(back.find("d")->number, 0.1);
    EXPECT_EQ(back.find("name")->text, "a \"quoted\"\\ name\n\x01");
    // Objects compare by member, in any order; numbers by value.
    Json a, b;
    ASSERT_TRUE(parseJson("{\"x\": 1, \"y\": [2.0, \"\\u00e9\\ud83d\\ude00\"]}", a, error)) << error;
    ASSERT_TRUE(parseJson("{\"y\": [2, \"\xc3\xa9\xf0\x9f\x98\x80\"], \"x\": 1e0}", b, error)) << error;
    EXPECT_TRUE(a == b);
    // A number keeps the digits it was written with, whatever its kind.
    const char* const numbers = "[-0, 0, -7, 18446744073709551615, 123456789012345678901234567890, 1E+2, -0.0, 1e-400]";
    ASSERT_TRUE(parseJson(numbers, a, error)) << error;
    EXPECT_EQ(writeJson(a), std::string(numbers) + "\n");
    EXPECT_TRUE(std::signbit(a.items[0].number));
}

// Control characters are written escaped: a manifest shown on a terminal
// cannot act on it. Every other character of UTF-8 is kept as it is.
TEST(Json, WritesControlCharactersEscaped) {
    struct Case {
        std::string text;
        const char* written;
    } const cases[] = {
        {"\x1b[31m", "\"\\u001b[31m\"\n"},
        {"\x7f", "\"\\u007f\"\n"},
        {"\xc2\x9b"
         "2J",
         "\"\\u009b2J\"\n"},  // C1 CSI
        {"\xc2\xa0\xc3\xa9\xf0\x9f\x98\x80", "\"\xc2\xa0\xc3\xa9\xf0\x9f\x98\x80\"\n"},
        // Only line feed and tab have a short form; the other C0 characters
        // are written as \u escapes, in lower-case hex.
        {"\r\b\f/", "\"\\u000d\\u0008\\u000c/\"\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeJson(Json::string(c.text)), c.written) << c.written;
        Json back;
        std::string error;
        ASSERT_TRUE(parseJson(writeJson(Json::string(c.text)), back, error)) << error;
        EXPECT_EQ(back.text, c.text);
    }
}

// Bytes that are not UTF-8 (a prefix given on the command line may hold
// them) are written as they are, not replaced: the manifest then names the
// file that was written, and its reader refuses it.
TEST(Json, WritesBytesThatAreNotUtf8AsTheyAre) {
    EXPECT_EQ(writeJson(Json::string("a\xff\xc3")), "\"a\xff\xc3\"\n");
    Json back;
    std::string error;
    EXPECT_FALSE(parseJson(writeJson(Json::string("a\xff\xc3")), back, error));
}

TEST(Json, RefusesWhatIsNotStrictJson) {
    const std::string deep(33, '[');
    const std::string deepEnd(33, ']');
    const std::string bad[] = {
        "",
        "{",
        "{\"a\": 1,}",
        "[1, 2,]",
        "{\"a\": 1, \"a\": 2}",
        "{a: 1}",
        "{'a': 1}",
        "[01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[+1]",
        "[NaN]",
        "[Infinity]",
        "[1e999]",
        "[\"tab\there\"]",
        "[\"\\x\"]",
        "[\"\\u12g4\"]",
        "[\"\\udc00\"]",
        "[\"\\ud800\"]",
        "[tru]",
        "{} {}",
        "{} x",
        "// comment\n{}",
        // JSON text is UTF-8, and no string holds a NUL.
        "[\"\x80\"]",              // a continuation byte alone
        "[\"\xc3\"]",              // a sequence cut short by the quote
        "[\"\xc3(\"]",             // a lead byte before a non-continuation
        "[\"\xc0\xaf\"]",          // an overlong '/'
        "[\"\xe0\x80\xaf\"]",      // an overlong '/' in three bytes
        "[\"\xed\xa0\x80\"]",      // a surrogate, U+D800
        "[\"\xf4\x90\x80\x80\"]",  // past U+10FFFF
        "[\"\xff\"]",
        "{\"\xe9\": 1}",  // Latin-1, in a key
        "[\"a\\u0000b\"]",
        "{\"\\u0000\": 1}",
        "{\"a\": 1, \"\\u0061\": 2}",  // the same key, once escaped
        "[{\"a\": {\"b\": 1, \"b\": 1}}]",
        // Nothing but the value: no byte order mark, nothing after a NUL.
        "\xef\xbb\xbf{}",
        std::string("{}\0{}", 5),
        std::string("[1]\0", 4),
        // Values 32 deep at most.
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        deep + "1" + deepEnd,
        deep + "[]" + deepEnd,
        std::string(32, '[') + "{\"a\": 1}" + std::string(32, ']'),
        // The message says what is wrong and where, and echoes none of it.
        "[\"\x1b[2J\xc2\x9b\xff\"]",
        "[\"" + std::string(100000, 'x') + "\x01\"]",
        "[" + std::string(100000, '1') + "e999999]",
    };
    for (const std::string& text : bad) {
        Json j;
        std::string error;
        EXPECT_FALSE(parseJson(text, j, error)) << text;
        EXPECT_EQ(error.rfind("at byte ", 0), 0u) << text << ": " << error;
        EXPECT_LT(error.size(), 200u) << error;
        for (const char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << error;
    }
    Json j;
    std::string error;
    EXPECT_TRUE(parseJson(deep + deepEnd, j, error)) << error;
    EXPECT_TRUE(parseJson(std::string(32, '[') + "{}" + std::string(32, ']'), j, error)) << error;
}

namespace {

// The valid baseline for the cases below. Its rows 64 to 128 lie within the height of 512, and the
// checksum merely has the right form, 64 lower-case hex digits.
PartManifest sample() {
    PartManifest m;
    m.program = "dirpole 1.0.0";
    m.backend = "gang";
    m.samples = 16;
    m.material = Json::object().add("name", Json::string("marble"));
    m.width = 512;
    m.height = 512;
    m.firstRow = 64;
    m.endRow = 128;
    m.images = {{"radiance", "image.rows-64-128.pfm", std::string(64, 'a')}};
    return m;
}

}  // namespace

// A manifest's bytes, as a part of a Monte Carlo render writes them: the
// layout, the members' order and the numbers' digits are what sha256sum, diff
// and the merge of parts from older builds see.
TEST(Manifest, KeepsItsBytes) {
    PartManifest m = sample();
    m.backend = "montecarlo";
    m.samples = 64;
    auto rgb = [](float x, float y, float z) {
        return Json::array({Json::exactFloat(x), Json::exactFloat(y), Json::exactFloat(z)});
    };
    m.material = Json::object()
                     .add("name", Json{})
                     .add("scale", Json::exactDouble(0.1))
                     .add("sigma_s", rgb(0.74f, 0.88f, 1.01f))
                     .add("sigma_a", rgb(3.2e-05f, 0.00017f, 0.0048f))
                     .add("g", rgb(0.0f, -0.5f, 1e30f));
    m.firstRow = 0;
    m.endRow = 256;
    m.images = {{"radiance", "image_dirpole_mc.rows-0-256.pfm", std::string(64, 'a')},
                {"stderr", "image_dirpole_mc.stderr.rows-0-256.pfm", std::string(64, 'b')}};
    EXPECT_EQ(writeJson(manifestJson(m)), R"({
  "format": "dirpole-part",
  "format_version": 1,
  "program": "dirpole 1.0.0",
  "backend": "montecarlo",
  "samples": 64,
  "material": {
    "name": null,
    "scale": 0.10000000000000001,
    "sigma_s": [0.74000001, 0.879999995, 1.00999999],
    "sigma_a": [3.19999999e-05, 0.000169999999, 0.00480000023],
    "g": [0, -0.5, 1.00000002e+30]
  },
  "image": {
    "width": 512,
    "height": 512
  },
  "rows": [0, 256],
  "images": [
    {
      "kind": "radiance",
      "file": "image_dirpole_mc.rows-0-256.pfm",
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    },
    {
      "kind": "stderr",
      "file": "image_dirpole_mc.stderr.rows-0-256.pfm",
      "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    }
  ]
}
)");
    // An array that holds an array or an object has one item per line.
    EXPECT_EQ(
        writeJson(Json::array({Json::object(), Json::array({}), Json::array({Json::integer(1), Json::array({})})})),
        "[\n  {},\n  [],\n  [\n    1,\n    []\n  ]\n]\n");
}

TEST(Manifest, ReadsBackWhatIsWrittenAndChecksEachMember) {
    {
        PartManifest m;
        std::string error;
        ASSERT_TRUE(readManifest(manifestJson(sample()), m, error)) << error;
        EXPECT_EQ(m.backend, "gang");
        EXPECT_EQ(m.firstRow, 64);
        EXPECT_EQ(m.endRow, 128);
        EXPECT_EQ(m.images[0].file, "image.rows-64-128.pfm");
    }
    struct Case {
        const char* what;
        void (*change)(Json&);
        const char* mentions;
    } const cases[] = {
        {"format", [](Json& j) { *const_cast<Json*>(j.find("format")) = Json::string("other"); }, "\"format\""},
        {"version", [](Json& j) { *const_cast<Json*>(j.find("format_version")) = Json::integer(2); },
         "\"format_version\" 2"},
        {"no backend", [](Json& j) { j.members.erase(j.members.begin() + 3); }, "no \"backend\""},
        {"an unknown back end", [](Json& j) { *const_cast<Json*>(j.find("backend")) = Json::string("not-a-backend"); },
         "\"backend\" is \"not-a-backend\", not one that writes parts: scalar, gang or montecarlo"},
        {"another program", [](Json& j) { *const_cast<Json*>(j.find("program")) = Json::string("\x1b]0;x\x07"); },
         "\"program\" is \"\\x1b]0;x\\x07\", not \"dirpole VERSION\""},
        {"samples 0", [](Json& j) { *const_cast<Json*>(j.find("samples")) = Json::integer(0); }, "\"samples\" 0"},
        {"samples a string", [](Json& j) { *const_cast<Json*>(j.find("samples")) = Json::string("16"); },
         "\"samples\" is not a number"},
        {"samples 1.5", [](Json& j) { *const_cast<Json*>(j.find("samples")) = Json::exactDouble(1.5); },
         "\"samples\" 1.5"},
        {"rows reversed",
         [](Json& j) {
             *const_cast<Json*>(j.find("rows")) = Json::array({Json::integer(128), Json::integer(64)});
         },
         "\"rows\""},
        {"rows past the image",
         [](Json& j) {
             *const_cast<Json*>(j.find("rows")) = Json::array({Json::integer(0), Json::integer(513)});
         },
         "\"rows\""},
        {"no images", [](Json& j) { *const_cast<Json*>(j.find("images")) = Json::array({}); }, "lists no image"},
        {"a path",
         [](Json& j) {
             Json& image = const_cast<Json&>(j.find("images")->items[0]);
             *const_cast<Json*>(image.find("file")) = Json::string("../x.pfm");
         },
         "plain names"},
        {"a short checksum",
         [](Json& j) {
             Json& image = const_cast<Json&>(j.find("images")->items[0]);
             *const_cast<Json*>(image.find("sha256")) = Json::string("abc");
         },
         "64 lower-case hex digits"},
        {"an unknown kind",
         [](Json& j) {
             Json& image = const_cast<Json&>(j.find("images")->items[0]);
             *const_cast<Json*>(image.find("kind")) = Json::string("\x1b[2J");
         },
         "kind \"\\x1b[2J\" is not radiance or stderr"},
        {"stderr first",
         [](Json& j) {
             Json& image = const_cast<Json&>(j.find("images")->items[0]);
             *const_cast<Json*>(image.find("kind")) = Json::string("stderr");
         },
         "the first image is of kind \"radiance\", not \"stderr\""},
        {"rows the image's name does not carry",
         [](Json& j) {
             *const_cast<Json*>(j.find("rows")) = Json::array({Json::integer(128), Json::integer(192)});
         },
         "file \"image.rows-64-128.pfm\" does not carry the manifest's rows 128:192"},
        {"a name without rows",
         [](Json& j) {
             Json& image = const_cast<Json&>(j.find("images")->items[0]);
             *const_cast<Json*>(image.find("file")) = Json::string("image.pfm");
         },
         "(an image of those rows ends in \".rows-64-128.pfm\")"},
        {"a kind twice",
         [](Json& j) {
             auto& items = const_cast<Json*>(j.find("images"))->items;
             items.push_back(items[0]);
         },
         "kind \"radiance\" listed twice"},
    };
    for (const Case& c : cases) {
        Json j = manifestJson(sample());
        c.change(j);
        PartManifest m;
        std::string error;
        EXPECT_FALSE(readManifest(j, m, error)) << c.what;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
    }
}
