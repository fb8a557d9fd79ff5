// End to end: the built program in a temporary directory.
#include "io/json.h"
#include "io/manifest.h"
#include "io/sha256.h"
#include "material/materials_table.h"
#include "support/test_util.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// `prefix` runs in the shell before the program (limits, traps); `args` are
// passed as they are written.
ProgramRun runIn(const fs::path& dir, const std::string& args, const std::string& prefix = "",
                 const std::string& program = DIRPOLE_EXE) {
    const fs::path out = fs::temp_directory_path() / ("dirpole_out_" + std::to_string(getpid()));
    const fs::path err = fs::temp_directory_path() / ("dirpole_err_" + std::to_string(getpid()));
    // NO_COLOR from the caller's environment would change the bytes checked here.
    const std::string cmd = "unset NO_COLOR; cd '" + dir.string() + "' && " + prefix + " OMP_NUM_THREADS=2 '" +
                            program + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    ProgramRun r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = readAll(out);
    r.err = readAll(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// "took: <digits>ms" becomes "took: Nms".
std::string maskTimes(const std::string& s) {
    std::string out;
    size_t at = 0;
    for (size_t found; (found = s.find("took: ", at)) != std::string::npos;) {
        size_t end = found + 6;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
        out += s.substr(at, found + 6 - at);
        out += end > found + 6 && s.compare(end, 2, "ms") == 0 ? "N" : s.substr(found + 6, end - found - 6);
        at = end;
    }
    return out + s.substr(at);
}

// Whether text is nothing but reports "\r" + "%5.2f%%" with the leading space.
bool onlyRowReports(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, "\r ") != 0) return false;
        at += 2;
        while (at < text.size() && text[at] == ' ') ++at;
        const size_t digits = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == digits || text.compare(at, 1, ".") != 0) return false;
        ++at;
        for (int k = 0; k < 2; ++k, ++at) {
            if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        }
        if (text.compare(at, 1, "%") != 0) return false;
        ++at;
    }
    return true;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

const char kScalarBanner[] = "\033[31mRendering with OpenMP ... \033[31m\n";

}  // namespace

const char kGangBanner[] = "\033[32mRendering with ISPC ... \n";
const char kGangTiming[] = "\ntook: Nms\033[39m\n";

// The gang run's reports, "\r " and a task index each, as they came.
std::vector<int> tileReports(const std::string& text) {
    std::vector<int> tasks;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, "\r ") != 0) return {};
        at += 2;
        size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at) return {};
        tasks.push_back(std::stoi(text.substr(at, end - at)));
        at = end;
    }
    return tasks;
}

TEST(Program, CompleteRun) {
    TempDir dir;
    const ProgramRun r = runIn(dir.path, "1");
    EXPECT_EQ(r.status, 1);

    // Standard output: both banners and timings, the tile reports between.
    const std::string out = maskTimes(r.out);
    const std::string head = std::string(kScalarBanner) + "\ntook: Nms\n" + kGangBanner;
    ASSERT_EQ(out.rfind(head, 0), 0u) << out.substr(0, 120);
    ASSERT_GE(out.size(), head.size() + std::strlen(kGangTiming));
    EXPECT_EQ(out.substr(out.size() - std::strlen(kGangTiming)), kGangTiming);
    std::vector<int> tasks = tileReports(out.substr(head.size(), out.size() - head.size() - std::strlen(kGangTiming)));
    ASSERT_EQ(tasks.size(), 1024u);
    std::sort(tasks.begin(), tasks.end());
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(tasks[static_cast<size_t>(k)], k);

    // Standard error: one report per row of the scalar run.
    EXPECT_EQ(count(r.err, "\r "), 512u);
    EXPECT_TRUE(onlyRowReports(r.err)) << r.err.substr(0, 80);
    EXPECT_NE(r.err.find("\r  0.00%"), std::string::npos);
    EXPECT_NE(r.err.find("\r 100.00%"), std::string::npos);

    for (const char* name : {"image_dirpole.pfm", "image_dirpole.ispc.pfm"}) {
        const std::string image = readAll(dir.path / name);
        ASSERT_EQ(image.size(), 3145749u) << name;
        EXPECT_EQ(image.substr(0, 21), "PF\n512 512\n-1.000000\n") << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// glibc's tunables hide AVX2 and FMA as an older processor would lack them:
// the scalar image is still written, the gang run is skipped, and the
// message names the files where they are.
TEST(Program, WithoutAvx2TheScalarImageStandsAlone) {
    struct Case {
        const char* args;
        const char* dir;  // where the images go, below the working directory
        const char* message;
    } cases[] = {
        {"1", "", "image_dirpole.pfm holds the scalar image, and any image_dirpole.ispc.pfm in this directory is"},
        {"-o renders 1", "renders",
         "renders/image_dirpole.pfm holds the scalar image, and any renders/image_dirpole.ispc.pfm is"},
    };
    // Asked for the gang back end alone: nothing to render, nothing written.
    for (const char* args : {"1 --backend gang", "1 --backend gang --part 0/2 --job"}) {
        TempDir dir;
        const ProgramRun r = runIn(dir.path, args, "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA");
        EXPECT_EQ(r.status, 4) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        EXPECT_NE(r.err.find("lacks AVX2 and FMA, which the gang back end needs: nothing rendered"), std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path)) << args;
    }
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path / "renders");
        const ProgramRun r = runIn(dir.path, c.args, "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA");
        EXPECT_EQ(r.status, 4) << c.args;
        EXPECT_EQ(maskTimes(r.out), std::string(kScalarBanner) + "\ntook: Nms\n") << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readAll(dir.path / c.dir / "image_dirpole.pfm").size(), 3145749u) << c.args;
        EXPECT_FALSE(fs::exists(dir.path / c.dir / "image_dirpole.ispc.pfm")) << c.args;
    }
}

TEST(Program, HelpGoesToStandardOutput) {
    TempDir dir;
    for (const char* flag : {"-h", "--help"}) {
        const ProgramRun r = runIn(dir.path, flag);
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out.rfind("usage: dirpole [SAMPLES]", 0), 0u) << r.out;
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Program, BadArgumentsRenderNothing) {
    TempDir dir;
    for (const char* args :
         {"abc", "''", "12abc", "0", "-5", "2147483648", "64 x", "--help --bogus", "12x -h", "--job --job"}) {
        const ProgramRun r = runIn(dir.path, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        EXPECT_EQ(r.err.rfind("dirpole: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: dirpole [SAMPLES]"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// What can be known before rendering is checked before it: status 3 and the
// message a failed write gives, with nothing rendered (no banner) and the
// name left as it was. Only a regular file is replaced: an image name that is
// a pipe, a device or a directory (also through a link) is refused. A link to
// a regular file stays a link, and its target gets the image.
TEST(Program, UnwritableOutputsAreFoundBeforeRendering) {
    const std::string longName(250, 'x');  // fits NAME_MAX, but not with the image's name after it
    struct Case {
        const char* what;
        std::string setUp;  // shell commands in the working directory, before the program
        std::string args;
        int status;
        const char* message;
        fs::file_type scalarAfter;  // what image_dirpole.pfm is afterwards
        bool needsRoot;
        bool asNobody = false;  // run by user nobody (setpriv), from a copy it may reach
    } const cases[] = {
        // A working directory that no longer exists refuses new files, for root too.
        {"directory gone", "rmdir \"$PWD\" &&", "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": cannot create a file in its directory: No such file or "
         "directory",
         fs::file_type::not_found, false},
        {"name too long", "", "1 --output-prefix " + longName, 3,
         "cannot create a file in its directory: File name too long", fs::file_type::not_found, false},
        {"a FIFO", "mkfifo image_dirpole.pfm &&", "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": it is a pipe, not a regular file", fs::file_type::fifo, false},
        // In OpenEXR the same names with .exr are checked: the gang's
        // directory is found before the scalar run.
        {"an OpenEXR image's name a FIFO", "mkfifo image_dirpole.ispc.exr &&", "1 --format exr", 3,
         "dirpole: cannot write \"image_dirpole.ispc.exr\": it is a pipe, not a regular file", fs::file_type::not_found,
         false},
        {"a directory", "mkdir image_dirpole.ispc.pfm &&", "1", 3,
         "dirpole: cannot write \"image_dirpole.ispc.pfm\": it is a directory, not a regular file",
         fs::file_type::not_found, false},
        {"a link to /dev/null", "ln -s /dev/null image_dirpole.pfm &&", "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": it is a character device, not a regular file",
         fs::file_type::symlink, false},
        {"a private null device", "mknod image_dirpole.pfm c 1 3 &&", "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": it is a character device, not a regular file",
         fs::file_type::character, true},
        {"a part, directory gone", "rmdir \"$PWD\" &&", "1 --part 0/4 --job", 3,
         "dirpole: cannot write \"image_dirpole.rows-0-128.pfm\": cannot create a file in its directory",
         fs::file_type::not_found, false},
        {"a gang part, directory gone", "rmdir \"$PWD\" &&", "1 --rows 16:32 --backend gang --job", 3,
         "dirpole: cannot write \"image_dirpole.ispc.rows-16-32.pfm\": cannot create a file in its directory",
         fs::file_type::not_found, false},
        {"a link to a regular file", "echo earlier >target.pfm && ln -s target.pfm image_dirpole.pfm &&", "1", 1, "",
         fs::file_type::symlink, false},
        // Standard output is where the banners go (here a regular file):
        // the image does not replace it.
        {"a link to standard output", "ln -s /proc/self/fd/1 image_dirpole.pfm &&", "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": it is the same file as standard output", fs::file_type::symlink,
         false},
        // A link planted by another user in a shared directory (sticky,
        // world-writable, of a third user) is not followed, even by root.
        {"another user's link in a shared directory",
         "echo victim >../victim && ln -s ../victim image_dirpole.pfm && chown -h 12345 image_dirpole.pfm && "
         "chown 23456 . && chmod 1777 . &&",
         "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": the link \"./image_dirpole.pfm\" belongs to another user "
         "(uid 12345) in a sticky world-writable directory: it is not followed",
         fs::file_type::symlink, true},
        // Another user's image in a sticky directory of a third: only they
        // may replace it, which the rename would find after the rendering.
        // Root may, so the program runs as nobody.
        {"another user's image in a sticky directory",
         "echo earlier >image_dirpole.pfm && chown 12345 image_dirpole.pfm && chown 23456 . && chmod 1777 . && "
         "chmod 755 .. &&",
         "1", 3,
         "dirpole: cannot write \"image_dirpole.pfm\": it belongs to another user (uid 12345) in a sticky "
         "directory, where only its owner or the directory's may replace it",
         fs::file_type::regular, true, true},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) {
            skipped.push_back(std::string(c.what) + " needs root (mknod, chown, setpriv)");
            continue;
        }
        TempDir dir;
        const fs::path cwd = dir.path / "run";
        fs::create_directory(cwd);
        std::string prefix = c.setUp;
        std::string program = DIRPOLE_EXE;
        if (c.asNobody) {
            // The build tree may sit in a directory only its owner may enter (such as /root).
            program = (dir.path / "dirpole").string();
            fs::copy_file(DIRPOLE_EXE, program);
            fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            prefix += " setpriv --reuid=65534 --regid=65534 --clear-groups env";
        }
        const ProgramRun r = runIn(cwd, c.args, prefix, program);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err.substr(0, 300);
        EXPECT_EQ(fs::symlink_status(cwd / "image_dirpole.pfm").type(), c.scalarAfter) << c.what;
        if (c.status == 1) {
            EXPECT_EQ(readAll(cwd / "target.pfm").size(), 3145749u) << c.what;
            continue;
        }
        EXPECT_EQ(r.err.rfind("dirpole: cannot write \"", 0), 0u) << c.what << ": " << r.err.substr(0, 300);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err.substr(0, 300);
        EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out.substr(0, 100);
        EXPECT_FALSE(fs::exists(cwd / "image_dirpole.ispc.pfm") && !fs::is_directory(cwd / "image_dirpole.ispc.pfm"))
            << c.what;
        if (fs::exists(dir.path / "victim")) {
            EXPECT_TRUE(readAll(dir.path / "victim") == "victim\n") << c.what << ": the file the link leads to changed";
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "cases not run: " << skipped.front();
}

TEST(Program, ShortWriteKeepsTheEarlierImage) {
    TempDir dir;
    std::ofstream(dir.path / "image_dirpole.pfm") << "earlier";
    // A file size limit of 100 KiB cuts the 3 MB write short, as a full disk would.
    const ProgramRun r = runIn(dir.path, "1", "trap '' XFSZ; ulimit -f 100;");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("image_dirpole.pfm"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(dir.path / "image_dirpole.pfm"), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Program, MaterialListGoesToStandardOutput) {
    TempDir dir;
    const ProgramRun r = runIn(dir.path, "--material-list");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nmarble "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mm^-1"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// Every measured material, each into a directory of its own; those at the
// model's edges (no absorption; far more absorption than scattering) too:
// both images hold a finite number in every value.
TEST(Program, MaterialsRenderIntoTheOutputDirectory) {
    TempDir dir;
    for (const MeasuredMaterial& m : measuredMaterials()) {
        const std::string material = m.name;
        const fs::path sub = dir.path / material;
        fs::create_directory(sub);
        const ProgramRun r = runIn(dir.path, "2 --material " + material + " -o " + material);
        EXPECT_EQ(r.status, 1) << material << ": " << r.err.substr(0, 200);
        for (const char* name : {"image_dirpole.pfm", "image_dirpole.ispc.pfm"}) {
            const std::string image = readAll(sub / name);
            ASSERT_EQ(image.size(), 3145749u) << material << " " << name;
            int notFinite = 0;
            for (size_t at = 21; at + 4 <= image.size(); at += 4) {
                float v;
                std::memcpy(&v, image.data() + at, 4);
                notFinite += std::isfinite(v) ? 0 : 1;
            }
            EXPECT_EQ(notFinite, 0) << material << " " << name;
        }
        // The two images and no temporary file beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 2) << material;
    }
    // Nothing beside the directories.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(measuredMaterials().size()));
}

// --output-prefix puts its text before each name, a directory in it
// included; the files go through the same atomic writer as without it.
TEST(Program, OutputPrefix) {
    TempDir dir;
    fs::create_directory(dir.path / "renders");
    const ProgramRun r = runIn(dir.path, "1 --output-prefix renders/marble- --material marble");
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 200);
    for (const char* name : {"renders/marble-image_dirpole.pfm", "renders/marble-image_dirpole.ispc.pfm"}) {
        EXPECT_EQ(readAll(dir.path / name).size(), 3145749u) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "renders"), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // A write cut short in the chosen directory keeps the earlier image
    // there, leaves no temporary file and ends with status 3.
    const fs::path earlier = dir.path / "renders" / "marble-image_dirpole.pfm";
    std::ofstream(earlier) << "earlier";
    const ProgramRun cut = runIn(dir.path, "1 --output-prefix renders/marble-", "trap '' XFSZ; ulimit -f 100;");
    EXPECT_EQ(cut.status, 3);
    EXPECT_NE(cut.err.find("renders/marble-image_dirpole.pfm"), std::string::npos) << cut.err;
    EXPECT_EQ(readAll(earlier), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "renders"), fs::directory_iterator()), 2);
}

// Refused as bad sample counts are: a message that names the argument, the
// usage text, status 2, nothing rendered or written.
TEST(Program, BadMaterialOptionsRenderNothing) {
    TempDir dir;
    fs::create_directory(dir.path / "out");
    struct Case {
        const char* args;
        const char* mentions;
    } const cases[] = {
        // Unknown names.
        {"--material granite", "unknown material \"granite\""},
        {"--material Marble", "unknown material \"Marble\""},
        {"--material", "--material needs a value"},
        // Malformed lists.
        {"--sigma-s 1,1 --sigma-a 0,0,0", "invalid --sigma-s \"1,1\""},
        {"--sigma-s 1,1,1 --sigma-a 0,0,0,0", "invalid --sigma-a \"0,0,0,0\""},
        {"--sigma-s 1,1,1 --sigma-a 0,0,0 --g 0,,0", "invalid --g \"0,,0\""},
        // Not finite.
        {"--sigma-s 1,nan,1 --sigma-a 0,0,0", "invalid --sigma-s \"1,nan,1\""},
        {"--sigma-s 1,1,1 --sigma-a inf,0,0", "invalid --sigma-a \"inf,0,0\""},
        {"--sigma-s 1e400,1,1 --sigma-a 0,0,0", "invalid --sigma-s \"1e400,1,1\""},
        // Scattering above 0, absorption at least 0, |g| below 1.
        {"--sigma-s 1,0,1 --sigma-a 0,0,0", "--sigma-s \"1,0,1\": scattering must be above 0"},
        {"--sigma-s 1,1,-2 --sigma-a 0,0,0", "--sigma-s \"1,1,-2\": scattering must be above 0"},
        {"--sigma-s 1,1,1 --sigma-a 0,-0.1,0", "--sigma-a \"0,-0.1,0\": absorption must be 0 or more"},
        {"--sigma-s 1,1,1 --sigma-a 0,0,0 --g 1,0,0", "--g \"1,0,0\": g must lie between -1 and 1"},
        {"--sigma-s 1,1,1 --sigma-a 0,0,0 --g 0,0,-1.5", "--g \"0,0,-1.5\": g must lie between -1 and 1"},
        // Derived constants the estimators cannot carry.
        {"--sigma-s 1e-40,1,1 --sigma-a 0,0,0", "cannot render this --sigma-s/--sigma-a material"},
        {"--material cappuccino-powder --scale 1e-9", "cannot render --material cappuccino-powder"},
        // Bad scale.
        {"--material marble --scale 0", "invalid --scale \"0\""},
        {"--material marble --scale -4", "invalid --scale \"-4\""},
        {"--material marble --scale inf", "invalid --scale \"inf\""},
        {"--material marble --scale 4mm", "invalid --scale \"4mm\""},
        {"--material marble --scale 0x4", "invalid --scale \"0x4\""},
        {"--sigma-s 0x1p0,1,1 --sigma-a 0,0,0", "invalid --sigma-s \"0x1p0,1,1\""},
        // Conflicting or incomplete options.
        {"--material marble --sigma-s 1,1,1 --sigma-a 0,0,0", "--material and --sigma-s cannot be combined"},
        {"--material marble --g 0,0,0", "--material and --g cannot be combined"},
        {"--sigma-s 1,1,1", "--sigma-s needs --sigma-a"},
        {"--g 0.5,0.5,0.5", "--g needs --sigma-s"},
        {"--scale 2", "--scale applies to --material"},
        {"--material marble --material apple", "--material given twice"},
        {"--material-list 64", "--material-list takes no other argument"},
        {"-o out --output-prefix out/a-", "-o and --output-prefix cannot be combined"},
        // A missing output directory.
        {"-o missing-dir", "\"missing-dir/\" is not an existing directory"},
        {"--output-prefix missing-dir/a-", "\"missing-dir/\" is not an existing directory"},
        {"--frobnicate", "unknown option \"--frobnicate\""},
        {"-o=.", "unknown option \"-o=.\""},
        // Parts and back ends.
        {"--rows 0:8", "invalid --rows \"0:8\""},
        {"--rows 0:16 --part 0/2", "--rows and --part cannot be combined"},
        {"--part 2/2", "invalid --part \"2/2\""},
        {"--part 0/64", "invalid --part \"0/64\""},
        {"--backend ispc", "invalid --backend \"ispc\""},
        {"--backend", "--backend needs a value"},
        // Models.
        {"--model jensen",
         "unknown model \"jensen\"; the models are directional, standard, better, normalized, beam, sphere, "
         "sphere-beam"},
        {"--model better --model better", "--model given twice"},
        {"--model standard --backend montecarlo", "--model does not apply to --backend montecarlo"},
        {"--job --part 0/2 -o missing-dir", "\"missing-dir/\" is not an existing directory"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = runIn(dir.path, std::string("1 ") + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_EQ(r.err.rfind("dirpole: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << ": " << r.err.substr(0, 200);
        EXPECT_NE(r.err.find("usage: dirpole [SAMPLES]"), std::string::npos) << r.err;
    }
    // Only the empty directory made above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir.path / "out"));
}

// A part holds the whole image's rows bit for bit, for each back end, with a
// manifest that names them and the checksum of their floats; --job makes a
// complete run exit 0; --backend renders that back end alone.
TEST(Program, PartsHoldTheWholeImagesRows) {
    TempDir dir;
    fs::create_directory(dir.path / "whole");
    fs::create_directory(dir.path / "parts");
    ASSERT_EQ(runIn(dir.path, "2 --material ketchup -o whole").status, 1);
    const size_t rowBytes = 512 * 12;
    struct Case {
        const char* args;
        int status;
        int firstRow, endRow;
        std::vector<const char*> backends;  // the whole image's file names of those rendered
    } const cases[] = {
        {"--rows 0:16", 1, 0, 16, {"image_dirpole.pfm", "image_dirpole.ispc.pfm"}},
        {"--part 1/3 --job", 0, 160, 336, {"image_dirpole.pfm", "image_dirpole.ispc.pfm"}},
        {"--rows 496:512 --backend gang --job", 0, 496, 512, {"image_dirpole.ispc.pfm"}},
        {"--part=0/1 --backend=scalar", 1, 0, 512, {"image_dirpole.pfm"}},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir.path / "parts")) fs::remove(entry.path());
        const ProgramRun r = runIn(dir.path, std::string("2 --material ketchup -o parts ") + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err.substr(0, 200);
        const bool scalar = std::string(c.backends[0]) == "image_dirpole.pfm";
        EXPECT_EQ(maskTimes(r.out).rfind(scalar ? kScalarBanner : kGangBanner, 0), 0u) << c.args;
        for (const char* name : c.backends) {
            std::string stem = name;
            stem.resize(stem.size() - 4);
            const std::string range = ".rows-" + std::to_string(c.firstRow) + "-" + std::to_string(c.endRow);
            const std::string image = readAll(dir.path / "parts" / (stem + range + ".pfm"));
            const std::string header = "PF\n512 " + std::to_string(c.endRow - c.firstRow) + "\n-1.000000\n";
            ASSERT_EQ(image.rfind(header, 0), 0u) << c.args << " " << name;
            const std::string data = image.substr(header.size());
            const std::string whole = readAll(dir.path / "whole" / name);
            ASSERT_EQ(data.size(), rowBytes * static_cast<size_t>(c.endRow - c.firstRow)) << c.args << " " << name;
            EXPECT_TRUE(data == whole.substr(21 + rowBytes * static_cast<size_t>(c.firstRow), data.size()))
                << c.args << " " << name << ": the part's rows differ from the whole image's";

            Json json;
            PartManifest m;
            std::string error;
            ASSERT_TRUE(parseJson(readAll(dir.path / "parts" / (stem + range + ".json")), json, error)) << error;
            ASSERT_TRUE(readManifest(json, m, error)) << error;
            EXPECT_EQ(m.backend, std::string(name) == "image_dirpole.pfm" ? "scalar" : "gang") << name;
            EXPECT_EQ(m.samples, 2);
            EXPECT_EQ(m.firstRow, c.firstRow);
            EXPECT_EQ(m.endRow, c.endRow);
            EXPECT_EQ(m.width, 512);
            EXPECT_EQ(m.height, 512);
            EXPECT_EQ(json.find("material")->find("name")->text, "ketchup");
            ASSERT_NE(json.find("model"), nullptr);
            EXPECT_EQ(json.find("model")->text, "directional");
            ASSERT_EQ(m.images.size(), 1u);
            EXPECT_EQ(m.images[0].file, stem + range + ".pfm");
            EXPECT_EQ(m.images[0].sha256, sha256Hex(data.data(), data.size()));
        }
        // The part's files and nothing else: no temporary file, no whole image.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "parts"), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(2 * c.backends.size()))
            << c.args;
    }
}

// Parts under a prefix that holds a directory and text of its own: each
// manifest names its images as written (the text included, the directory
// not, as they lie beside it), so that check and merge find them, for every
// back end; the merge has the bytes of a whole run.
TEST(Program, PartsUnderAPrefixMerge) {
    TempDir dir;
    fs::create_directory(dir.path / "parts");
    fs::create_directory(dir.path / "whole");
    struct Case {
        const char* backend;
        std::vector<std::string> images;  // the whole run's, the merge's names after "merged"
    } const cases[] = {
        {"scalar", {"image_dirpole.pfm"}},
        {"gang", {"image_dirpole.ispc.pfm"}},
        {"montecarlo", {"image_montecarlo.pfm", "image_montecarlo.stderr.pfm"}},
    };
    for (const Case& c : cases) {
        const std::string backend = std::string(" --backend ") + c.backend;
        for (const char* part : {"0/2", "1/2"}) {
            const ProgramRun r = runIn(dir.path, "2 --job --output-prefix parts/run1-" + backend + " --part " + part);
            ASSERT_EQ(r.status, 0) << c.backend << " " << part << ": " << r.err.substr(0, 300);
        }
        ASSERT_EQ(runIn(dir.path, "2 -o whole" + backend).status, 1) << c.backend;
        std::string stem = c.images[0];
        stem.resize(stem.size() - 4);
        const std::string manifests =
            "parts/run1-" + stem + ".rows-0-256.json parts/run1-" + stem + ".rows-256-512.json";
        const std::string tool = "'" PFMTOOL_EXE "' ";
        const std::string cmd = "cd '" + dir.path.string() + "' && " + tool + "check " + manifests + " >/dev/null && " +
                                tool + "merge merged.pfm " + manifests + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.backend << ": " << cmd;
        const char* merged[] = {"merged.pfm", "merged.stderr.pfm"};
        for (size_t k = 0; k < c.images.size(); ++k) {
            EXPECT_TRUE(readAll(dir.path / merged[k]) == readAll(dir.path / "whole" / c.images[k]))
                << c.backend << ": " << merged[k] << " differs from a whole run's " << c.images[k];
        }
    }
}

// The model is part of what an image is: each part's manifest names it, and
// parts of different models do not merge; the reference's parts name none.
TEST(Program, PartsOfDifferentModelsDoNotMerge) {
    TempDir dir;
    for (const char* args :
         {"--part 0/2 --model standard", "--part 1/2 --model better", "--part 1/2 --model standard"}) {
        const std::string out = std::string(args).find("better") != std::string::npos ? "b-" : "s-";
        const ProgramRun r = runIn(dir.path, std::string("2 --job --backend gang --output-prefix ") + out + " " + args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err.substr(0, 300);
    }
    ASSERT_EQ(runIn(dir.path, "2 --job --backend montecarlo --rows 0:16 --output-prefix mc-").status, 0);
    const auto modelOf = [&](const std::string& name) {
        Json json;
        std::string error;
        EXPECT_TRUE(parseJson(readAll(dir.path / name), json, error)) << error;
        const Json* model = json.find("model");
        return model == nullptr ? std::string("(none)") : model->text;
    };
    EXPECT_EQ(modelOf("s-image_dirpole.ispc.rows-0-256.json"), "standard");
    EXPECT_EQ(modelOf("b-image_dirpole.ispc.rows-256-512.json"), "better");
    EXPECT_EQ(modelOf("mc-image_montecarlo.rows-0-16.json"), "(none)");
    const std::string tool = "cd '" + dir.path.string() + "' && '" PFMTOOL_EXE "' merge ";
    const std::string same = tool + "s.pfm s-image_dirpole.ispc.rows-0-256.json s-image_dirpole.ispc.rows-256-512.json";
    EXPECT_EQ(std::system((same + " >/dev/null 2>&1").c_str()), 0);
    const std::string mixed =
        tool + "m.pfm s-image_dirpole.ispc.rows-0-256.json b-image_dirpole.ispc.rows-256-512.json";
    const int status = std::system((mixed + " >/dev/null 2>" + (dir.path / "err.txt").string()).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) > 1) << status;
    EXPECT_NE(readAll(dir.path / "err.txt").find("\"model\" is \"better\""), std::string::npos)
        << readAll(dir.path / "err.txt");
    EXPECT_FALSE(fs::exists(dir.path / "m.pfm"));
}

// One back end alone, without parts: the full run's name, banner and timing.
TEST(Program, OneBackEndAlone) {
    TempDir dir;
    const ProgramRun scalar = runIn(dir.path, "1 --backend scalar");
    EXPECT_EQ(scalar.status, 1);
    // The last timing resets the colour, as the gang's does in a full run.
    EXPECT_EQ(maskTimes(scalar.out), std::string(kScalarBanner) + "\ntook: Nms\033[39m\n");
    EXPECT_EQ(count(scalar.err, "\r "), 512u);
    EXPECT_EQ(readAll(dir.path / "image_dirpole.pfm").size(), 3145749u);
    EXPECT_FALSE(fs::exists(dir.path / "image_dirpole.ispc.pfm"));

    fs::remove(dir.path / "image_dirpole.pfm");
    const ProgramRun gang = runIn(dir.path, "1 --backend gang --job");
    EXPECT_EQ(gang.status, 0);
    const std::string out = maskTimes(gang.out);
    EXPECT_EQ(out.rfind(kGangBanner, 0), 0u);
    EXPECT_EQ(tileReports(out.substr(std::strlen(kGangBanner),
                                     out.size() - std::strlen(kGangBanner) - std::strlen(kGangTiming)))
                  .size(),
              1024u);
    EXPECT_TRUE(gang.err.empty()) << gang.err;
    EXPECT_EQ(readAll(dir.path / "image_dirpole.ispc.pfm").size(), 3145749u);
    EXPECT_FALSE(fs::exists(dir.path / "image_dirpole.pfm"));
}

// The Monte Carlo reference, only on request: its banner, its two images
// (the mean and the standard error of the mean) and nothing of the
// estimators'; as a part, both images' rows are the whole run's, listed in
// one manifest.
TEST(Program, MonteCarloOnRequest) {
    TempDir dir;
    fs::create_directory(dir.path / "whole");
    fs::create_directory(dir.path / "part");
    const ProgramRun r = runIn(dir.path, "2 --backend montecarlo -o whole");
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 200);
    EXPECT_EQ(maskTimes(r.out), "\033[33mRendering with Monte Carlo ... \n\ntook: Nms\033[39m\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "whole"), fs::directory_iterator()), 2);

    const ProgramRun p = runIn(dir.path, "2 --backend montecarlo --rows 240:272 --job -o part");
    EXPECT_EQ(p.status, 0) << p.err.substr(0, 200);
    const size_t rowBytes = 512 * 12;
    Json json;
    PartManifest m;
    std::string error;
    ASSERT_TRUE(parseJson(readAll(dir.path / "part" / "image_montecarlo.rows-240-272.json"), json, error)) << error;
    ASSERT_TRUE(readManifest(json, m, error)) << error;
    EXPECT_EQ(m.backend, "montecarlo");
    ASSERT_EQ(m.images.size(), 2u);
    const char* wholeFiles[] = {"image_montecarlo.pfm", "image_montecarlo.stderr.pfm"};
    const char* kinds[] = {"radiance", "stderr"};
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(m.images[k].kind, kinds[k]);
        const std::string whole = readAll(dir.path / "whole" / wholeFiles[k]);
        ASSERT_EQ(whole.size(), 3145749u) << wholeFiles[k];
        const std::string image = readAll(dir.path / "part" / m.images[k].file);
        const std::string header = "PF\n512 32\n-1.000000\n";
        ASSERT_EQ(image.rfind(header, 0), 0u) << m.images[k].file;
        const std::string data = image.substr(header.size());
        EXPECT_TRUE(data == whole.substr(21 + rowBytes * 240, rowBytes * 32)) << m.images[k].file;
        EXPECT_EQ(m.images[k].sha256, sha256Hex(data.data(), data.size()));
    }
}

// --format exr end to end: one file per image, the standard error a layer
// of it, read back here through OpenEXR itself with what was rendered in
// the header; parts in OpenEXR merge into the whole run's bytes.
TEST(Program, OpenExrImagesAndParts) {
    TempDir dir;
    fs::create_directory(dir.path / "whole");
    fs::create_directory(dir.path / "parts");
    const std::string material = " --backend montecarlo --material marble --scale 2 --format exr";
    const ProgramRun r = runIn(dir.path, "2 -o whole" + material);
    ASSERT_EQ(r.status, 1) << r.err.substr(0, 300);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "whole"), fs::directory_iterator()), 1);
    for (const char* part : {"0/2", "1/2"}) {
        const ProgramRun p = runIn(dir.path, std::string("2 --job -o parts --part ") + part + material);
        ASSERT_EQ(p.status, 0) << part << ": " << p.err.substr(0, 300);
    }

    struct Expected {
        std::string file;
        int firstRow, endRow;
    } const files[] = {
        {"whole/image_montecarlo.exr", 0, 512},
        {"parts/image_montecarlo.rows-256-512.exr", 256, 512},
    };
    for (const Expected& e : files) {
        Imf::InputFile file((dir.path / e.file).c_str());
        const Imf::Header& h = file.header();
        EXPECT_EQ(h.compression(), Imf::ZIP_COMPRESSION) << e.file;
        EXPECT_EQ(h.lineOrder(), Imf::INCREASING_Y) << e.file;
        EXPECT_EQ(h.displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(511, 511))) << e.file;
        EXPECT_EQ(h.dataWindow(), Imath::Box2i(Imath::V2i(0, e.firstRow), Imath::V2i(511, e.endRow - 1))) << e.file;
        std::vector<std::string> channels;
        for (auto it = h.channels().begin(); it != h.channels().end(); ++it) {
            channels.push_back(it.name());
            EXPECT_EQ(it.channel().type, Imf::FLOAT) << e.file << " " << it.name();
        }
        EXPECT_EQ(channels, (std::vector<std::string>{"B", "G", "R", "stderr.B", "stderr.G", "stderr.R"})) << e.file;
        EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("program").value(), "dirpole " DIRPOLE_VERSION);
        EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("backend").value(), "montecarlo");
        EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>("samples").value(), 2);
        EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("material").value(), "marble");
        EXPECT_EQ(h.typedAttribute<Imf::DoubleAttribute>("scale").value(), 2.0);
        EXPECT_EQ(h.findTypedAttribute<Imf::StringAttribute>("model"), nullptr) << e.file << ": the reference has none";
        for (const char* coefficient : {"sigma_s", "sigma_a", "g"}) {
            EXPECT_NE(h.findTypedAttribute<Imf::V3fAttribute>(coefficient), nullptr) << e.file << " " << coefficient;
        }
        const auto* rows = h.findTypedAttribute<Imf::V2iAttribute>("rows");
        if (e.endRow - e.firstRow == 512) {
            EXPECT_EQ(rows, nullptr) << e.file;
        } else {
            ASSERT_NE(rows, nullptr) << e.file;
            EXPECT_EQ(rows->value(), Imath::V2i(e.firstRow, e.endRow)) << e.file;
        }
    }

    // The manifest lists the one file for both kinds, each checksum over
    // its layer's floats.
    Json json;
    PartManifest m;
    std::string error;
    ASSERT_TRUE(parseJson(readAll(dir.path / "parts" / "image_montecarlo.rows-0-256.json"), json, error)) << error;
    ASSERT_TRUE(readManifest(json, m, error)) << error;
    ASSERT_EQ(m.images.size(), 2u);
    EXPECT_EQ(m.images[0].file, "image_montecarlo.rows-0-256.exr");
    EXPECT_EQ(m.images[1].file, "image_montecarlo.rows-0-256.exr");

    const std::string cmd =
        "cd '" + dir.path.string() + "' && '" PFMTOOL_EXE "' merge merged.exr " +
        "parts/image_montecarlo.rows-0-256.json parts/image_montecarlo.rows-256-512.json >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_TRUE(readAll(dir.path / "merged.exr") == readAll(dir.path / "whole" / "image_montecarlo.exr"))
        << "the merged parts differ from the whole run's file";
}

// An estimator's image names its model in the header, and the merge of its
// parts takes it from their manifests: the same bytes as a whole run.
TEST(Program, OpenExrNamesTheModel) {
    TempDir dir;
    fs::create_directory(dir.path / "parts");
    const std::string args = " --backend gang --model better --format exr";
    ASSERT_EQ(runIn(dir.path, "1" + args).status, 1);
    for (const char* part : {"0/2", "1/2"}) {
        ASSERT_EQ(runIn(dir.path, std::string("1 --job -o parts --part ") + part + args).status, 0) << part;
    }
    Imf::InputFile file((dir.path / "image_dirpole.ispc.exr").c_str());
    EXPECT_EQ(file.header().typedAttribute<Imf::StringAttribute>("model").value(), "better");
    const std::string cmd = "cd '" + dir.path.string() + "' && '" PFMTOOL_EXE "' merge merged.exr " +
                            "parts/image_dirpole.ispc.rows-0-256.json parts/image_dirpole.ispc.rows-256-512.json " +
                            ">/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_TRUE(readAll(dir.path / "merged.exr") == readAll(dir.path / "image_dirpole.ispc.exr"))
        << "the merged parts differ from the whole run's file";
}
