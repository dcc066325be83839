// sorvel-frmtool: builds a two-part firmware image ("*FRM") from two part
// files, and prints the header of an image.
//
//   sorvel-frmtool --part-a A.bin --type-a 1 --part-b B.bin --type-b 2
//                  --name NAME --fw-version VERSION -o IMAGE
//   sorvel-frmtool --info IMAGE
//
// Part A gets a 44-byte header with the firmware name and version in front of
// its file; a device that already runs this name and version is sent only
// part B. Exit codes: 0 done, 1 bad input or a file error, 2 bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "frm_image.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

const char kProgram[] = "sorvel-frmtool";

int error(int code, const std::string &text)
{
    std::fprintf(stderr, "%s: error: %s\n", kProgram, text.c_str());
    return code;
}

void warn(const std::string &text)
{
    std::fprintf(stderr, "%s: warning: %s\n", kProgram, text.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Builds a two-part firmware image (\"*FRM\") from two part files, or prints "
                 "the header of an image.",
                 kProgram};
    frmtool::BuildRequest req;
    req.a.type = 1;
    req.b.type = 2;
    std::string info;

    auto *info_opt = app.add_option("--info", info, "Print the header of IMAGE and check it")
                         ->type_name("IMAGE");
    auto *out_opt = app.add_option("-o,--output", req.output, "Image file to write")
                        ->type_name("IMAGE");
    auto *a_opt = app.add_option("--part-a", req.a.path, "File of part A (the name and version "
                                                        "header is put in front of it)")
                      ->type_name("FILE");
    auto *b_opt = app.add_option("--part-b", req.b.path, "File of part B")->type_name("FILE");
    auto *ta_opt = app.add_option("--type-a", req.a.type, "Type of part A: 1, 2 or 3")
                       ->check(CLI::Range(1, 3))
                       ->capture_default_str();
    auto *tb_opt = app.add_option("--type-b", req.b.type, "Type of part B: 1, 2 or 3")
                       ->check(CLI::Range(1, 3))
                       ->capture_default_str();
    auto *name_opt = app.add_option("--name", req.name, "Firmware name (at most 32 bytes)");
    auto *ver_opt =
        app.add_option("--fw-version", req.version, "Firmware version (at most 12 bytes)");
    for (auto *opt : {out_opt, a_opt, b_opt, ta_opt, tb_opt, name_opt, ver_opt})
        opt->excludes(info_opt);
    app.footer("Exit status: 0 done, 1 bad input or file error, 2 bad usage.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }

    if (!info.empty()) {
        std::string text;
        std::string why;
        std::vector<std::string> warnings;
        const bool ok = frmtool::describe_image(info, text, why, &warnings);
        std::fputs(text.c_str(), stdout);
        for (const std::string &w : warnings)
            warn(info + ": " + w);
        return ok ? kExitOk : error(kExitInput, info + ": " + why);
    }

    for (auto *opt : {out_opt, a_opt, b_opt, name_opt, ver_opt})
        if (opt->count() == 0)
            return error(kExitUsage, "building an image needs --part-a, --part-b, --name, "
                                     "--fw-version and -o (or use --info IMAGE)");
    for (const std::string &w : frmtool::build_warnings(req))
        warn(w);
    std::string why;
    if (!frmtool::build_image(req, why))
        return error(kExitInput, why);
    return kExitOk;
}
