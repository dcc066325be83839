// Building and describing two-part firmware images ("*FRM") for
// sorvel-frmtool. The layout is the one vuve/firmware.h reads: a 96-byte
// header with the two part descriptors, part A (its 44-byte name and version
// header, then the first part file) at offset 96, part B right after it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace frmtool {

struct PartInput {
    std::string path;
    uint16_t type = 0;   // 1, 2 or 3
};

struct BuildRequest {
    PartInput a;
    PartInput b;
    std::string name;      // at most 32 bytes, zero padded in the image
    std::string version;   // at most 12 bytes, zero padded
    std::string output;
};

// Writes the image to request.output (through a temporary file beside it, so
// a failed build leaves no half image). false with a message in error.
bool build_image(const BuildRequest &request, std::string &error);

// What a build would produce that a device takes badly, though it is no
// error: an empty name or version (a device compares them to decide whether
// part A is needed), an empty part file. One text per finding.
std::vector<std::string> build_warnings(const BuildRequest &request);

// Describes the image at path in a few lines of text: descriptors, name,
// version and whether the library accepts the image. Returns false (with the
// description so far in out and the reason in error) when the file cannot be
// read or is not a valid image.
// Findings of the kind build_warnings() names go to warnings when given.
bool describe_image(const std::string &path, std::string &out, std::string &error,
                    std::vector<std::string> *warnings = nullptr);

} // namespace frmtool
