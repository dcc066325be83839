// sorvel-modeltable: builds the enciphered model table "SorvelID.dat" from its
// readable CSV source, and decodes a table back to that source.
//
//   sorvel-modeltable build SOURCE.csv OUT.dat
//   sorvel-modeltable --dump IN.dat
//
// The key text is VUVE_MODEL_KEY when set (16 upper-case letters), otherwise
// the library's default key, the same rule the library follows when it loads
// the table. Exit codes: 0 done, 1 bad input or a file error, 2 bad usage or
// an unusable VUVE_MODEL_KEY.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modeltable.h"
#include "source.h"

namespace {

using namespace sorvel::modeltable;

constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

const char kProgram[] = "sorvel-modeltable";

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a wrong call.
void usage(FILE *to)
{
    std::fprintf(to,
                 "Usage: %s build SOURCE.csv OUT.dat\n"
                 "       %s --dump IN.dat\n"
                 "\n"
                 "build   encipher the models of SOURCE.csv into the model table OUT.dat\n"
                 "--dump  print the models of IN.dat in the source form on standard output\n"
                 "\n"
                 "The key text is taken from VUVE_MODEL_KEY (16 upper-case letters) when it is\n"
                 "set, otherwise the library's default key is used.\n"
                 "Source columns: %s\n"
                 "Exit status: 0 done, 1 bad input or file error, 2 bad usage or key.\n",
                 kProgram, kProgram, kSourceHeader);
}

// Hands the code back so that a caller can report and leave in a single return statement.
int error(int code, const std::string &text)
{
    std::fprintf(stderr, "%s: error: %s\n", kProgram, text.c_str());
    return code;
}

// Only an unset variable selects the default key. A variable that is set, even to nothing, must
// pass model_key_valid; it is not replaced by the default, so a mistyped key stops the run instead
// of producing a table under another key.
bool key_from_environment(std::string &key)
{
    const char *env = std::getenv("VUVE_MODEL_KEY");
    if (env == nullptr) {
        key = vuve::kDefaultModelKey;
        return true;
    }
    key = env;
    return vuve::model_key_valid(key);
}

bool read_file(const std::string &path, std::string &out, std::string &why)
{
    // Binary mode keeps each byte as stored. dump() reads enciphered data through here, where a
    // newline translation would damage it; the string may hold zero bytes, so its size counts and
    // not a terminator.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "read error";
        return false;
    }
    return true;
}

// Writes through a temporary file beside the target and renames it into
// place, so that a failed run never leaves half a table behind.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &why)
{
    const std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename below. Truncating clears whatever an
        // earlier run left under the temporary name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            why = std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Pushes the buffered bytes out now, so that a full disk shows in the stream state tested
        // next; the destructor would drop such an error silently.
        out.flush();
        if (!out) {
            why = "write error";
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Runs source text, records, enciphered image and output file in that order. The output is touched
// only in the last step, so a bad source or a failed encoding leaves an existing table as it was.
int build(const std::string &source_path, const std::string &out_path, const std::string &key)
{
    std::string text, why;
    if (!read_file(source_path, text, why))
        return error(kExitInput, "cannot read " + source_path + ": " + why);
    std::vector<vuve::ModelRecord> records;
    SourceError err;
    if (!parse_source(text, records, err)) {
        const std::string where = err.line > 0 ? source_path + ":" + std::to_string(err.line) : source_path;
        return error(kExitInput, where + ": " + err.message);
    }
    // These are warnings only: the table is still built from all the records and the exit code
    // does not change.
    for (const std::string &w : shadowed_records(records))
        std::fprintf(stderr, "%s: warning: %s: %s\n", kProgram, source_path.c_str(), w.c_str());
    const std::vector<uint8_t> image = vuve::model_table_encode(records, key);
    // An empty result is how the encoder signals failure, so it must not reach write_file, which
    // would replace the table with an empty file.
    if (image.empty())
        return error(kExitInput, "cannot encipher the table (too many records or cipher failure)");
    if (!write_file(out_path, image, why))
        return error(kExitInput, "cannot write " + out_path + ": " + why);
    return kExitOk;
}

// The reverse of build(). The whole text is formed before the first byte is printed, so a wrong
// key or a record that cannot be written as source leaves standard output empty.
int dump(const std::string &path, const std::string &key)
{
    std::string bytes, why;
    if (!read_file(path, bytes, why))
        return error(kExitInput, "cannot read " + path + ": " + why);
    std::vector<vuve::ModelRecord> records;
    vuve::ModelTableError e = vuve::ModelTableError::none;
    if (!vuve::model_table_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), key,
                                  records, &e))
        return error(kExitInput, path + " is not a model table under this key: " +
                                     vuve::model_table_error_text(e));
    std::string text;
    SourceError err;
    if (!format_source(records, text, err))
        return error(kExitInput, path + ": " + err.message);
    // fwrite may only fill a buffer; the flush brings out errors such as a full disk while the
    // exit code can still report them.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return error(kExitInput, "cannot write to standard output");
    return kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Answered before the key is read, so help works even with an unusable VUVE_MODEL_KEY.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        usage(stdout);
        return kExitOk;
    }
    // The argument counts must match exactly, which makes the indexing of args in the last line
    // valid.
    const bool is_build = args.size() == 3 && args[0] == "build";
    const bool is_dump = args.size() == 2 && args[0] == "--dump";
    if (!is_build && !is_dump) {
        usage(stderr);
        return kExitUsage;
    }
    std::string key;
    // Checked before either command runs, so no file is opened or written under an unusable key.
    if (!key_from_environment(key))
        return error(kExitUsage, "VUVE_MODEL_KEY must be 16 upper-case letters A to Z");
    return is_build ? build(args[1], args[2], key) : dump(args[1], key);
}
