/*
 * Turns a PartManifest into JSON and back, checking everything on the way in. manifestJson trusts
 * its argument, while readManifest walks the members in a fixed order and returns at the first
 * that fails, with the reason in the error string. The order matters: the image height must be
 * known before the rows are checked, and the rows before the image file names. Because fields are
 * stored as they pass, a failed read can leave the manifest partly filled, so callers must use it
 * only after true.
 */
#include "io/manifest.h"

#include "io/text.h"

#include <climits>
#include <iterator>

// Checks nothing: values that readManifest would refuse are written as they stand. Members come
// out in the order of the add calls below.
Json manifestJson(const PartManifest& m) {
    std::vector<Json> images;
    for (const PartImage& image : m.images) {
        // add returns a reference to the object it extends, so the temporary lives until push_back
        // has taken it at the end of this statement.
        images.push_back(Json::object()
                             .add("kind", Json::string(image.kind))
                             .add("file", Json::string(image.file))
                             .add("sha256", Json::string(image.sha256)));
    }
    Json j = Json::object();
    j.add("format", Json::string(kPartFormat))
        .add("format_version", Json::integer(kPartFormatVersion))
        .add("program", Json::string(m.program))
        .add("backend", Json::string(m.backend))
        .add("samples", Json::integer(m.samples))
        .add("material", m.material)
        .add("image", Json::object().add("width", Json::integer(m.width)).add("height", Json::integer(m.height)))
        .add(kRowsMember, Json::array({Json::integer(m.firstRow), Json::integer(m.endRow)}))
        .add(kImagesMember, Json::array(std::move(images)));
    return j;
}

// The numbers are not padded, so rows 0 to 16 give ".rows-0-16.pfm". readManifest compares file
// names with this text, so a change here makes it refuse manifests already written.
std::string partImageSuffix(int firstRow, int endRow, const char* extension) {
    return ".rows-" + std::to_string(firstRow) + "-" + std::to_string(endRow) + extension;
}

namespace {

// Upper-case digits are refused too, so that one digest has one spelling, the one sha256Hex
// produces, and can be compared as a string.
bool isHex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Without a slash, and being neither "." nor "..", the name cannot lead out of the directory it is
// joined to. A NUL is refused because C file functions would end the name there.
bool isPlainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// Returns the member, or null with `error` set, so callers need only test the pointer. The last
// branch of the message covers every type not named before it, so a call asking for Bool or Null
// would need a branch of its own.
const Json* member(const Json& j, const char* key, Json::Type type, std::string& error) {
    const Json* v = j.find(key);
    if (v == nullptr) {
        error = std::string("no \"") + key + "\"";
        return nullptr;
    }
    if (v->type != type) {
        error = std::string("\"") + key + "\" is not " +
                (type == Json::Type::String   ? "a string"
                 : type == Json::Type::Number ? "a number"
                 : type == Json::Type::Array  ? "an array"
                                              : "an object");
        return nullptr;
    }
    return v;
}

// lo and hi must themselves fit an int: the range check is what makes the cast from double exact.
// The message shows the number's literal as it was written, not its converted value.
bool integerMember(const Json& j, const char* key, long long lo, long long hi, int& out, std::string& error) {
    const Json* v = member(j, key, Json::Type::Number, error);
    if (v == nullptr) return false;
    if (!v->isIntegerIn(lo, hi)) {
        error = std::string("\"") + key + "\" " + v->text + " is not a whole number from " + std::to_string(lo) +
                " to " + std::to_string(hi);
        return false;
    }
    out = static_cast<int>(v->number);
    return true;
}

template <size_t N> bool isOneOf(const std::string& s, const std::string_view (&names)[N]) {
    for (const std::string_view name : names) {
        if (s == name) return true;
    }
    return false;
}

// "a, b or c".
template <size_t N> std::string listed(const std::string_view (&names)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i) {
        // The last name is joined with "or", the ones before it with commas; two names give
        // "radiance or stderr" with no comma.
        if (i > 0) text += i + 1 == N ? " or " : ", ";
        text += names[i];
    }
    return text;
}

bool endsWith(const std::string& s, const std::string& end) {
    // The size test comes first, since the unsigned subtraction would wrap around for a string
    // shorter than its ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool readManifest(const Json& json, PartManifest& m, std::string& error) {
    if (json.type != Json::Type::Object) {
        error = "not a JSON object";
        return false;
    }
    const Json* format = member(json, "format", Json::Type::String, error);
    if (format == nullptr) return false;
    // Checked before anything else, so that JSON of another sort is reported as such and not by
    // whichever member it happens to lack.
    if (format->text != kPartFormat) {
        error = "\"format\" is " + quoted(format->text) + ", not \"" + kPartFormat + "\"";
        return false;
    }
    int version = 0;
    if (!integerMember(json, "format_version", 1, INT_MAX, version, error)) return false;
    // Only the exact version is read; a lower or a higher one is refused before the members whose
    // meaning may depend on it.
    if (version != kPartFormatVersion) {
        error = "\"format_version\" " + std::to_string(version) + " is not the one this program reads (" +
                std::to_string(kPartFormatVersion) + ")";
        return false;
    }
    const Json* program = member(json, "program", Json::Type::String, error);
    // The backend is looked up only once the program is found, so the first error is not
    // overwritten, and a null backend stands for either one missing.
    const Json* backend = program ? member(json, "backend", Json::Type::String, error) : nullptr;
    if (backend == nullptr) return false;
    // rfind with position 0 can match only at the start, which makes this a prefix test; what
    // follows the prefix is not checked.
    if (program->text.rfind(kPartProgram, 0) != 0) {
        error = "\"program\" is " + quoted(program->text) + ", not " + quoted(std::string(kPartProgram) + "VERSION");
        return false;
    }
    if (!isOneOf(backend->text, kPartBackends)) {
        error = "\"backend\" is " + quoted(backend->text) + ", not one that writes parts: " + listed(kPartBackends);
        return false;
    }
    m.program = program->text;
    m.backend = backend->text;
    if (!integerMember(json, "samples", 1, INT_MAX, m.samples, error)) return false;
    const Json* material = member(json, "material", Json::Type::Object, error);
    if (material == nullptr) return false;
    // Kept whole, and only its being an object is checked: its own members are not looked at here.
    m.material = *material;
    const Json* image = member(json, "image", Json::Type::Object, error);
    if (image == nullptr || !integerMember(*image, "width", 1, 65536, m.width, error) ||
        !integerMember(*image, "height", 1, 65536, m.height, error))
        return false;

    const Json* rows = member(json, kRowsMember, Json::Type::Array, error);
    if (rows == nullptr) return false;
    // The size is tested before the items are indexed. The end row is exclusive: with height 4,
    // [0, 4] is the whole image and [3, 4] its last row, while [2, 2] is refused as empty.
    if (rows->items.size() != 2 || !rows->items[0].isIntegerIn(0, m.height - 1) ||
        !rows->items[1].isIntegerIn(1, m.height) || !(rows->items[0].number < rows->items[1].number)) {
        error = "\"rows\" is not [FIRST, END] with 0 <= FIRST < END <= " + std::to_string(m.height);
        return false;
    }
    m.firstRow = static_cast<int>(rows->items[0].number);
    m.endRow = static_cast<int>(rows->items[1].number);

    const Json* images = member(json, kImagesMember, Json::Type::Array, error);
    if (images == nullptr) return false;
    if (images->items.empty()) {
        error = "\"images\" lists no image";
        return false;
    }
    // Must start empty: the loop uses the number of images stored so far for the entry number in
    // messages and to recognise the first image. Each pass either stores one or returns, so size()
    // + 1 is the entry's position counted from 1.
    m.images.clear();
    for (const Json& item : images->items) {
        const std::string at = "\"images\" entry " + std::to_string(m.images.size() + 1) + ": ";
        if (item.type != Json::Type::Object) {
            error = at + "not an object";
            return false;
        }
        PartImage p;
        const Json* kind = member(item, "kind", Json::Type::String, error);
        const Json* file = kind ? member(item, "file", Json::Type::String, error) : nullptr;
        const Json* sum = file ? member(item, "sha256", Json::Type::String, error) : nullptr;
        // The three lookups are chained, so a null here covers whichever failed, and `error` still
        // holds its message, which now gets the entry's position in front.
        if (sum == nullptr) {
            error = at + error;
            return false;
        }
        if (!isPlainName(kind->text) || !isPlainName(file->text)) {
            error = at + "kind and file must be plain names without '/'";
            return false;
        }
        if (!isOneOf(kind->text, kPartImageKinds)) {
            error = at + "kind " + quoted(kind->text) + " is not " + listed(kPartImageKinds);
            return false;
        }
        if (m.images.empty() && kind->text != kPartImageKinds[0]) {
            error = at + "the first image is of kind \"" + std::string(kPartImageKinds[0]) + "\", not " +
                    quoted(kind->text);
            return false;
        }
        // Either extension will do, but the rows must match: for rows 0 to 16, "a.rows-0-16.exr"
        // passes and "a.rows-0-8.pfm" does not.
        if (!endsWith(file->text, partImageSuffix(m.firstRow, m.endRow)) &&
            !endsWith(file->text, partImageSuffix(m.firstRow, m.endRow, ".exr"))) {
            error = at + "file " + quoted(file->text) + " does not carry the manifest's rows " +
                    std::to_string(m.firstRow) + ":" + std::to_string(m.endRow) + " (an image of those rows ends in " +
                    quoted(partImageSuffix(m.firstRow, m.endRow)) + ")";
            return false;
        }
        if (!isHex64(sum->text)) {
            error = at + "\"sha256\" is not 64 lower-case hex digits";
            return false;
        }
        for (const PartImage& earlier : m.images) {
            if (earlier.kind == kind->text) {
                error = at + "kind " + quoted(kind->text) + " listed twice";
                return false;
            }
        }
        m.images.push_back({kind->text, file->text, sum->text});
    }
    return true;
}
