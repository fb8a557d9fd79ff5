/*
 * Joins parts of an image, each a JSON manifest with image files holding some of the rows, into
 * whole images. loadPart reads one manifest and checks its images against it; partFaults then
 * compares the loaded parts with each other, members first and rows second. runMerge does both,
 * sorts the parts by first row, appends their floats and writes all outputs as one set, while
 * runCheck stops after loadPart. A manifest that cannot be read ends either command at once with
 * kExitFailure; faults in what the parts hold are gathered and give kExitPartsDoNotFit.
 */
#include "pfmtool/merge.h"

#include "pfmtool/options.h"
#include "pfmtool/pfm_reader.h"

#include "io/exr.h"
#include "io/image_files.h"
#include "io/sha256.h"
#include "io/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kProgram[] = "pfmtool: ";
// 1 MiB. Reading stops one byte later, which is enough to tell a file that is too large from one
// that just fits.
constexpr size_t kMaxManifestBytes = size_t{1} << 20;

std::string directoryOf(const std::string& path) {
    // The slash is kept, so that an image's name can be appended as it is: "parts/a.json" gives
    // "parts/", and "a.json" gives "", the current directory.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A regular file only (through a link, as the user named it), opened
// without waiting, so that a FIFO or a device cannot hang the command; and
// no more than one byte past the limit is read.
bool readSmallFile(const std::string& path, std::string& text, std::string& error, bool& unreadable) {
    // True while the file is being opened and read; cleared once the bytes are in. A file over the
    // limit is thus a fault of the part, not a failure to read, and the callers choose their exit
    // status by this.
    unreadable = true;
    std::string why;
    const int fd = openRegularFile(path, true, why);
    if (fd < 0) {
        error = "cannot read " + quoted(path) + ": " + why;
        return false;
    }
    std::vector<unsigned char> bytes;
    bool eof = false;
    const bool read = readUpTo(fd, bytes, kMaxManifestBytes + 1, eof);
    // Saved at once, since close may change errno before the message is made.
    const int readErrno = errno;
    close(fd);
    if (!read) {
        error = "cannot read " + quoted(path) + ": " + std::strerror(readErrno);
        return false;
    }
    unreadable = false;
    if (bytes.size() > kMaxManifestBytes) {
        error = quoted(path) + ": not a part manifest: larger than " + std::to_string(kMaxManifestBytes) + " bytes";
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// Row ranges are half-open throughout: 2:4 is rows 2 and 3.
std::string rowsText(int first, int end) { return std::to_string(first) + ":" + std::to_string(end); }

// "rows 2:4", or "row 2" for one.
std::string rowsNamed(int first, int end) {
    return end - first == 1 ? "row " + std::to_string(first) : "rows " + rowsText(first, end);
}

std::string inNoPart(int first, int end) {
    return rowsNamed(first, end) + (end - first == 1 ? " is" : " are") + " in no part";
}

std::string samplesText(int samples) { return std::to_string(samples) + (samples == 1 ? " sample" : " samples"); }

// A member's value on one line, for messages.
std::string shown(const Json* v) {
    if (v == nullptr) return "absent";
    std::string text = writeJson(*v);
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (c == '\n' || c == ' ') {
            space = true;
            continue;
        }
        // A run of spaces and newlines becomes one space, or none just inside a bracket: "[",
        // newline, "1,", newline, "2", newline, "]" comes out as "[1, 2]".
        if (space && !line.empty() && line.back() != '[' && line.back() != '{' && c != ']' && c != '}') {
            line.push_back(' ');
        }
        space = false;
        line.push_back(c);
    }
    return line;
}

// An OpenEXR output holds every kind of image as a layer of the one file.
bool isExrName(const std::string& path) {
    // The starting value does not count: a name whose format is not recognised makes formatOfName
    // false, and the output is then treated as PFM.
    ImageFormat format = ImageFormat::Pfm;
    return formatOfName(path, format) && format == ImageFormat::Exr;
}

// The OpenEXR header of a merged image: what every part's manifest says.
ExrAttributes attributesOf(const LoadedPart& part) {
    const PartManifest& m = part.manifest;
    ExrAttributes a;
    a.program = m.program;
    a.backend = m.backend;
    a.samples = m.samples;
    // Members that are absent or of another type are passed over, which leaves the attribute at
    // its default instead of failing the merge.
    if (const Json* name = m.material.find("name"); name != nullptr && name->type == Json::Type::String) {
        a.material = name->text;
    }
    if (const Json* scale = m.material.find("scale"); scale != nullptr && scale->type == Json::Type::Number) {
        a.scale = scale->number;
    }
    // A back end's own member, as dirpole names it in the header too.
    if (const Json* model = part.json.find("model"); model != nullptr && model->type == Json::Type::String) {
        a.model = model->text;
    }
    // Each float was written with the digits that read back to it.
    auto triple = [&](const char* key, float(&out)[3]) {
        const Json* v = m.material.find(key);
        if (v == nullptr || v->type != Json::Type::Array || v->items.size() != 3) return false;
        for (int k = 0; k < 3; ++k) {
            if (v->items[k].type != Json::Type::Number) return false;
            out[k] = static_cast<float>(v->items[k].number);
        }
        return true;
    };
    // The medium counts as known only when all three triples are there. The chain stops at the
    // first that fails, so some arrays may be filled while medium is false.
    a.medium = triple("sigma_s", a.sigma_s) && triple("sigma_a", a.sigma_a) && triple("g", a.g);
    return a;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // stat follows links, so a link to an input is recognised as that input. An output that does
    // not exist yet fails stat and so matches nothing.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every file the merge would write for `parts`' kinds of image: OUT, and
// OUT.KIND for each further kind any part lists.
std::vector<std::string> outputsFor(const std::string& output, const std::vector<LoadedPart>& parts) {
    std::vector<std::string> names{output};
    // All kinds go into the one file, so there are no further names to protect.
    if (isExrName(output)) return names;
    for (const LoadedPart& p : parts) {
        // Image 0 goes to OUT itself. Each part's own list is walked because this runs before
        // partFaults has shown that the lists agree; a name met in several parts is kept once.
        for (size_t k = 1; k < p.manifest.images.size(); ++k) {
            const std::string name = mergedFileName(output, p.manifest.images[k].kind, false);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

// Whether an output is one of the inputs by any name (device and inode):
// written, it would replace the input. Says which, on `err`.
bool outputIsAnInput(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                     std::ostream& err) {
    for (const std::string& output : outputs) {
        for (const std::string& input : inputs) {
            if (!sameFile(output, input)) continue;
            err << kProgram << "refusing to write " << quoted(output) << ": it is the input " << quoted(input)
                << ": nothing written\n";
            return true;
        }
    }
    return false;
}

}  // namespace

bool loadPart(const std::string& path, LoadedPart& part, std::string& error, bool& unreadable) {
    unreadable = false;
    // Starts from an empty part, so that nothing of an earlier use remains. On failure the part
    // may be partly filled, and the callers then drop it.
    part = LoadedPart{};
    part.path = path;
    std::string text;
    if (!readSmallFile(path, text, error, unreadable)) return false;
    std::string why;
    if (!parseJson(text, part.json, why)) {
        error = quoted(path) + ": not a part manifest (corrupt or truncated): " + why;
        return false;
    }
    if (!readManifest(part.json, part.manifest, why)) {
        error = quoted(path) + ": not a part manifest: " + why;
        return false;
    }
    const PartManifest& m = part.manifest;
    const int rows = m.endRow - m.firstRow;
    for (const PartImage& image : m.images) {
        // Image names are taken relative to the manifest's directory, not to the directory the
        // command runs in.
        const std::string file = directoryOf(path) + image.file;
        PfmImage pfm;
        // An OpenEXR part holds its further kinds as layers of the one file.
        const std::string layer = image.kind == kPartImageKinds[0] ? "" : image.kind;
        // A failure here leaves unreadable false: a missing or corrupt image file is a fault of
        // the part, and only the manifest itself can be unreadable.
        if (!readPfm(file, pfm, why, PfmSource::PartImage, layer)) {
            error = quoted(path) + ": its " + image.kind + " image " + why;
            return false;
        }
        // The image holds this part's rows only, not the whole height: a manifest for rows 2:4 at
        // width 4 needs a 4 x 2 colour image.
        if (pfm.channels != 3 || pfm.width != m.width || pfm.height != rows) {
            error = quoted(path) + ": its " + image.kind + " image " + quoted(file) + " is " +
                    std::to_string(pfm.width) + " x " + std::to_string(pfm.height) +
                    (pfm.channels == 3 ? " colour" : " grey") + ", not the " + std::to_string(m.width) + " x " +
                    std::to_string(rows) + " colour of " + rowsNamed(m.firstRow, m.endRow);
            return false;
        }
        // Taken over the decoded floats, not the file's bytes, so the header and any compression
        // do not enter into it.
        const std::string sum = sha256Hex(pfm.values.data(), pfm.values.size() * sizeof(float));
        if (sum != image.sha256) {
            error = quoted(path) + ": its " + image.kind + " image " + quoted(file) +
                    " does not match the manifest's checksum (its pixel data have sha256 " + sum + ")";
            return false;
        }
        // Kept in the manifest's order, so that images[k] belongs to manifest.images[k]; runMerge
        // relies on the pairing.
        part.images.push_back(std::move(pfm.values));
    }
    return true;
}

std::vector<std::string> partFaults(const std::vector<LoadedPart>& parts) {
    std::vector<std::string> faults;
    if (parts.empty()) return faults;
    const LoadedPart& first = parts.front();

    // Every member but the rows and the images, as the first part has it.
    for (size_t i = 1; i < parts.size(); ++i) {
        const LoadedPart& p = parts[i];
        // The keys of both sides together, so that a member only one of the two has is found as
        // well and reported as absent from the other.
        std::set<std::string> keys;
        for (const auto& [k, v] : first.json.members) keys.insert(k);
        for (const auto& [k, v] : p.json.members) keys.insert(k);
        for (const std::string& key : keys) {
            // These two rightly differ from part to part and have checks of their own below.
            if (key == kRowsMember || key == kImagesMember) continue;
            const Json* a = first.json.find(key);
            const Json* b = p.json.find(key);
            if (a != nullptr && b != nullptr && *a == *b) continue;
            faults.push_back(quoted(p.path) + ": " + quoted(key) + " is " + shown(b) + ", but " + quoted(first.path) +
                             " has " + shown(a));
        }
        // The kinds are compared in order, not as sets: runMerge joins images by index, and the
        // same kinds listed in another order would mix them.
        std::string kindsA, kindsB;
        for (const PartImage& image : first.manifest.images) kindsA += " " + image.kind;
        for (const PartImage& image : p.manifest.images) kindsB += " " + image.kind;
        if (kindsA != kindsB) {
            faults.push_back(quoted(p.path) + ": its images are" + kindsB + ", but " + quoted(first.path) + " has" +
                             kindsA);
        }
    }
    // The row check takes the height from the first part for all of them, which only makes sense
    // once the members agree.
    if (!faults.empty()) return faults;

    // The rows, each in exactly one part.
    std::vector<const LoadedPart*> order;
    // Pointers are sorted, so the caller's parts keep their order.
    for (const LoadedPart& p : parts) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [](const LoadedPart* a, const LoadedPart* b) {
        return a->manifest.firstRow < b->manifest.firstRow;
    });
    // One sweep in order of first row finds gaps and overlaps. With height 6 and parts 0:2, 1:4
    // and 5:6, covered goes 0, 2, 4, 6: the second part starts below 2, so both hold row 1, and
    // the third starts above 4, so row 4 is in no part.
    int covered = 0;                   // rows 0 to covered - 1 are in some part
    const LoadedPart* last = nullptr;  // the part that reaches furthest so far
    for (const LoadedPart* p : order) {
        const PartManifest& m = p->manifest;
        if (m.firstRow > covered) {
            faults.push_back(inNoPart(covered, m.firstRow));
        } else if (m.firstRow < covered) {
            // last is set whenever covered is above 0. The overlap ends at the nearer of the two
            // ends: a part 1:3 inside 0:6 shares rows 1:3, not 1:6.
            faults.push_back(quoted(p->path) + " and " + quoted(last->path) + " both hold " +
                             rowsNamed(m.firstRow, std::min(covered, m.endRow)));
        }
        // A part lying inside an earlier one must not pull covered back, or rows already held
        // would be reported as missing.
        if (m.endRow > covered) {
            covered = m.endRow;
            last = p;
        }
    }
    // The sweep sees only gaps before a part; rows missing at the bottom show up here.
    if (covered < first.manifest.height) faults.push_back(inNoPart(covered, first.manifest.height));
    return faults;
}

std::string mergedFileName(const std::string& out, const std::string& kind, bool first) {
    if (first) return out;
    // The kind goes before the extension: "out.pfm" gives "out.stderr.pfm" for the kind stderr,
    // and "out" gives "out.stderr". The length must exceed 4, so a name that is nothing but ".pfm"
    // is not cut down to an empty stem.
    const bool pfm = out.size() > 4 && out.compare(out.size() - 4, 4, ".pfm") == 0;
    return pfm ? out.substr(0, out.size() - 4) + "." + kind + ".pfm" : out + "." + kind;
}

int runMerge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << kProgram << "merge takes the output file and at least one part manifest\n" << usageText();
        return kExitFailure;
    }
    const std::string& output = args[0];
    // Standard output can take neither a pair of images nor a file that
    // appears whole or not at all.
    if (output == "-") {
        err << kProgram << "merge writes files, not standard output (\"-\"): OUT.pfm, and OUT.KIND.pfm beside it "
            << "for a second kind of image, each atomically; ./- names a file called -\n";
        return kExitFailure;
    }
    std::vector<LoadedPart> parts;
    std::vector<std::string> faults;
    std::vector<std::string> inputs;  // every file read: the manifests and their images
    for (size_t i = 1; i < args.size(); ++i) {
        // Noted before loading, so that a manifest that turns out to be faulty is still protected
        // from being the output.
        inputs.push_back(args[i]);
        LoadedPart part;
        std::string error;
        bool unreadable = false;
        if (!loadPart(args[i], part, error, unreadable)) {
            if (unreadable) {
                err << kProgram << error << '\n';
                return kExitFailure;
            }
            // Loading goes on after a faulty part, so that one run names every such part.
            faults.push_back(error);
            continue;
        }
        for (const PartImage& image : part.manifest.images) inputs.push_back(directoryOf(args[i]) + image.file);
        parts.push_back(std::move(part));
    }
    // Comes before the faults are reported, so an output that is also an input gives kExitFailure
    // even when the parts do not fit either.
    if (outputIsAnInput(outputsFor(output, parts), inputs, err)) return kExitFailure;
    // Only when every part has loaded: with one left out, its rows would be reported as being in
    // no part.
    if (faults.empty()) faults = partFaults(parts);
    if (!faults.empty()) {
        for (const std::string& f : faults) err << kProgram << "cannot merge: " << f << '\n';
        err << kProgram << "the parts do not make one image: nothing written\n";
        return kExitPartsDoNotFit;
    }

    // The rows are now known to follow on without gap or overlap, so in this order appending the
    // floats gives the image top to bottom, whatever order the arguments had.
    std::stable_sort(parts.begin(), parts.end(), [](const LoadedPart& a, const LoadedPart& b) {
        return a.manifest.firstRow < b.manifest.firstRow;
    });
    // Taken after the sort, which moves the parts about. Any part would do, as they agree in all
    // that is used here.
    const PartManifest& m = parts.front().manifest;
    // As dirpole writes a whole image: its writer, the parts' floats in
    // order; every kind's file as one set, so that none replaces an earlier
    // merge's unless all do.
    std::vector<std::string> names;
    std::vector<std::vector<float>> kinds;
    for (size_t k = 0; k < m.images.size(); ++k) {
        std::vector<float> rgb;
        // Rows are stored whole, three floats a pixel, so joining parts is plain appending: at
        // width 4, rows 0:2 give 24 floats and row 2 begins at index 24.
        for (const LoadedPart& p : parts) rgb.insert(rgb.end(), p.images[k].begin(), p.images[k].end());
        names.push_back(mergedFileName(output, m.images[k].kind, k == 0));
        kinds.push_back(std::move(rgb));
    }
    std::vector<ExrLayer> layers;
    // The layers hold bare pointers into kinds, so kinds is filled first and must stay unchanged
    // until the files are written.
    for (size_t k = 0; k < kinds.size(); ++k) layers.push_back({k == 0 ? "" : m.images[k].kind, kinds[k].data()});
    const ImageFormat format = isExrName(output) ? ImageFormat::Exr : ImageFormat::Pfm;
    // The other kinds are layers of the first file, so only its name is written.
    if (format == ImageFormat::Exr) names.resize(1);
    std::string error;
    if (!writeFileSet(names, imageFiles(format, layers, m.width, m.height, 0, m.height, attributesOf(parts.front())),
                      nullptr, error)) {
        err << kProgram << error << '\n';
        return kExitFailure;
    }
    for (size_t k = 0; k < m.images.size(); ++k) {
        // With OpenEXR names has one entry, and min makes the line of every kind point to it; with
        // PFM each kind has its own.
        out << "wrote " << quoted(names[std::min(k, names.size() - 1)]) << ": " << m.width << " x " << m.height << " "
            << m.images[k].kind << " from " << parts.size() << (parts.size() == 1 ? " part" : " parts") << " ("
            << m.backend << ", " << samplesText(m.samples) << ")\n";
    }
    return kExitOk;
}

// Looks at each part by itself: parts that are whole but do not belong together still pass, since
// partFaults is not called.
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kProgram << "check takes at least one part manifest\n" << usageText();
        return kExitFailure;
    }
    int status = kExitOk;
    for (const std::string& path : args) {
        LoadedPart part;
        std::string error;
        bool unreadable = false;
        if (loadPart(path, part, error, unreadable)) {
            out << quoted(path) << ": " << rowsNamed(part.manifest.firstRow, part.manifest.endRow) << ", "
                << part.manifest.backend << ", " << samplesText(part.manifest.samples) << ": whole\n";
            continue;
        }
        err << kProgram << error << '\n';
        // Ends the command here, leaving later parts unchecked, and overrides a status set by an
        // earlier faulty part.
        if (unreadable) return kExitFailure;
        // Stays set: a whole part later in the list does not turn the status back to kExitOk.
        status = kExitPartsDoNotFit;
    }
    return status;
}
