// Parts of one image, each a PFM or OpenEXR of some rows with its manifest
// (dirpole --rows/--part), checked and merged into the whole image:
//   pfmtool merge OUT.pfm|OUT.exr PART.json...   the whole image, written atomically
//   pfmtool check PART.json...                   each part whole and matching its checksum
// A part's further images (kinds other than "radiance") merge into OUT with
// ".KIND" before its ".pfm", or into layers KIND.R, KIND.G, KIND.B of an
// OUT.exr. An OpenEXR part holds them as layers too; whatever the files,
// each checksum is over the kind's R, G, B floats, top row first.
#pragma once

#include "io/manifest.h"

#include "pfmtool/exit_status.h"

#include <ostream>
#include <string>
#include <vector>

struct LoadedPart {
    std::string path;  // the manifest's, as given
    Json json;
    PartManifest manifest;
    std::vector<std::vector<float>> images;  // per manifest image, its rows' floats
};

// Reads the manifest at `path` and every image it lists (beside it), and
// checks each image's shape and checksum. On failure returns false, sets
// `error` to the fault, naming the file, and `unreadable` when the manifest
// itself cannot be read (an I/O failure rather than a bad part).
bool loadPart(const std::string& path, LoadedPart& part, std::string& error, bool& unreadable);

// The faults that keep `parts` from making one image, one message each
// naming the parts: members that differ from the first part's, different
// image kinds, rows in no part or in two. Empty when they fit.
std::vector<std::string> partFaults(const std::vector<LoadedPart>& parts);

// The file the merge writes for image `kind` of a part: OUT itself for the
// first kind; otherwise OUT with ".KIND" before a final ".pfm" (or after it all).
std::string mergedFileName(const std::string& out, const std::string& kind, bool first);

// The commands, with the arguments after the command's name.
int runMerge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
