/*
 * Finds, deciphers and checks the model table file, then answers lookups from the records held in
 * memory. Loading tries the candidate paths in turn: a file is read whole, decoded under the key
 * text and, if it passes the checks, kept together with its path. Decoding and encoding mirror
 * each other: both derive the working key, cipher block by block, and compute the checksum over
 * the plain bytes. The loaded records and path are shared without a lock, and lookups find nothing
 * until a load or a set has filled them.
 */
#include "modeltable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto.h"

#ifndef SORVEL_DATADIR
#define SORVEL_DATADIR "/usr/local/share/sorvel-search"
#endif

namespace vuve {

const char kUnknownModel[] = "Unknown model";
const char kModelTableFile[] = "SorvelID.dat";
const char kDefaultModelKey[17] = "QWERTYUIOPASDFGH";

namespace {

// Pointers handed out by model_table_record() point into this vector, so the next load or set
// makes them invalid.
std::vector<ModelRecord> g_records;
std::string g_path;

// Assembling the value byte by byte gives the same result on any host byte order and needs no
// alignment of p.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The working key: the key text enciphered, as one block, under itself. It
// is derived whenever a table is read or written and never kept.
bool working_key(const std::string &key, uint8_t out[16])
{
    if (key.size() != kModelKeySize)
        return false;
    const auto *k = reinterpret_cast<const uint8_t *>(key.data());
    return aes128_transposed_encrypt(k, k, out);
}

// Wrapping sum of the little-endian words of [p, p + len); len is even.
uint16_t word_sum(const uint8_t *p, size_t len)
{
    // Bytes 01 02 03 04 are the words 0x0201 and 0x0403 and sum to 0x0604; the cast drops any
    // carry past 16 bits.
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum = static_cast<uint16_t>(sum + le16(p + i));
    return sum;
}

// Returns false in every case so that a check can record its reason and leave in one statement;
// why may be null.
bool fail(ModelTableError *why, ModelTableError e)
{
    if (why != nullptr)
        *why = e;
    return false;
}

enum class ReadResult { not_opened, failed, ok };

// Reads a whole regular file of at most kModelTableMaxBytes. A path that does
// not exist or is no regular file counts as not opened; a file that opened
// but could not be read in full (or is too large) as failed.
ReadResult read_table_file(const std::string &path, std::vector<uint8_t> &out)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Only then can fstat look at the type, on the
    // very file that will be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return ReadResult::not_opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::not_opened;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kModelTableMaxBytes) {
        ::close(fd);
        return ReadResult::failed;
    }
    out.assign(static_cast<size_t>(st.st_size), 0);
    size_t got = 0;
    while (got < out.size()) {
        // read may deliver less than asked, so the loop continues from got. A signal is retried,
        // while an early end of file or an error leaves got short and is caught below.
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != out.size()) {
        out.clear();
        return ReadResult::failed;   // short read: the file changed under us
    }
    return ReadResult::ok;
}

std::string executable_dir()
{
    std::string buf(256, '\0');
    for (;;) {
        // readlink neither terminates the text nor reports that it cut it, so a result that fills
        // the buffer counts as possibly truncated and is retried with twice the room, from 256 up
        // to 65536 bytes.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            break;
        }
        if (buf.size() >= 65536)
            return {};
        buf.resize(buf.size() * 2);
    }
    const size_t slash = buf.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/opt/x/prog" gives "/opt/x"; for "/prog" the slash itself is the directory and must be
    // kept.
    return slash == 0 ? std::string("/") : buf.substr(0, slash);
}

// Makes a relative path absolute against the current directory at the time of the call, so that
// the stored path still names the file after a later directory change. If the directory can't be
// determined, the path stays relative.
std::string display_path(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

std::string join(const std::string &dir, const char *name)
{
    // An unknown directory yields an empty path instead of "/name", which would point to the root
    // directory.
    if (dir.empty())
        return {};
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

} // namespace

const char *model_table_error_text(ModelTableError e)
{
    switch (e) {
    case ModelTableError::none: return "no error";
    case ModelTableError::key: return "the key text is not 16 characters";
    case ModelTableError::length: return "the length is not a whole number of 16-byte blocks of at least one";
    case ModelTableError::count: return "the header announces more records than the file holds (wrong key or damaged file)";
    case ModelTableError::checksum: return "the checksum does not match (wrong key or damaged file)";
    case ModelTableError::cipher: return "the cipher failed";
    }
    return "unknown error";
}

bool model_key_valid(const std::string &text)
{
    if (text.size() != kModelKeySize)
        return false;
    for (char c : text) {
        if (c < 'A' || c > 'Z')
            return false;
    }
    return true;
}

std::string model_key_text()
{
    const char *env = std::getenv("VUVE_MODEL_KEY");
    if (env != nullptr && model_key_valid(env))
        return env;
    return kDefaultModelKey;
}

bool model_table_decode(const uint8_t *data, size_t len, const std::string &key,
                        std::vector<ModelRecord> &out, ModelTableError *why)
{
    out.clear();
    if (why != nullptr)
        *why = ModelTableError::none;
    uint8_t wk[16];
    if (key.size() != kModelKeySize)
        return fail(why, ModelTableError::key);
    // Must come before the header is read: it guarantees the 16 header bytes, keeps len -
    // kModelHeaderSize from wrapping below zero, and makes the last block a full one.
    if (data == nullptr || len < kModelHeaderSize || len % 16 != 0)
        return fail(why, ModelTableError::length);
    if (!working_key(key, wk))
        return fail(why, ModelTableError::cipher);

    std::vector<uint8_t> plain(len);
    for (size_t off = 0; off < len; off += 16) {
        if (!aes128_transposed_decrypt(wk, data + off, plain.data() + off))
            return fail(why, ModelTableError::cipher);
    }
    // The count is untrusted until it is compared with the room in the image. A 208-byte image has
    // 192 bytes after the header, room for 3 records, so a count of 4 is refused before anything
    // is allocated for it.
    const uint32_t count = le32(plain.data());
    const uint16_t checksum = le16(plain.data() + 4);
    // Compare by division so that no count can overflow the product.
    if (count > (len - kModelHeaderSize) / kModelRecordSize)
        return fail(why, ModelTableError::count);
    // The sum runs to the end of the image, not just to the last counted record, so extra blocks
    // after the records are accepted only if they were included in the checksum.
    if (word_sum(plain.data() + kModelHeaderSize, len - kModelHeaderSize) != checksum)
        return fail(why, ModelTableError::checksum);

    std::vector<ModelRecord> records(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Record 2 starts at 16 + 2 * 64 = 144. The count check above keeps the whole 64 bytes
        // inside plain.
        const uint8_t *p = plain.data() + kModelHeaderSize + size_t{i} * kModelRecordSize;
        ModelRecord &r = records[i];
        r.id = le32(p);
        r.sub_id = le16(p + 4);
        r.features = le32(p + 8);
        r.ports = le32(p + 12);
        std::memcpy(r.name, p + 16, kModelNameSize);
        r.name[kModelNameSize - 1] = '\0';   // a name that fills its field is cut, never run past
        r.transmit_wait = le32(p + 56);
        r.flash_wait = le32(p + 60);
    }
    // The caller's vector is filled only here, after the last check, so a refused image never
    // leaves partial records in it.
    out = std::move(records);
    return true;
}

std::vector<uint8_t> model_table_encode(const std::vector<ModelRecord> &records,
                                        const std::string &key)
{
    uint8_t wk[16];
    // The same size limit that the reader applies: at most 262143 records fit, so an image built
    // here is never too large to load.
    if (records.size() > (kModelTableMaxBytes - kModelHeaderSize) / kModelRecordSize ||
        !working_key(key, wk))
        return {};
    // Zero filling supplies the reserved bytes and the padding of short names. With no records the
    // image is the header alone, which decodes to an empty table.
    std::vector<uint8_t> plain(kModelHeaderSize + records.size() * kModelRecordSize, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        const ModelRecord &r = records[i];
        uint8_t *p = plain.data() + kModelHeaderSize + i * kModelRecordSize;
        put_le32(p, r.id);
        put_le16(p + 4, r.sub_id);
        put_le32(p + 8, r.features);
        put_le32(p + 12, r.ports);
        // Copies at most 39 bytes, so the last byte of the field stays zero and ends the name.
        std::memcpy(p + 16, r.name, strnlen(r.name, kModelNameSize - 1));
        put_le32(p + 56, r.transmit_wait);
        put_le32(p + 60, r.flash_wait);
    }
    put_le32(plain.data(), static_cast<uint32_t>(records.size()));
    // The records must be complete by now, because the sum is taken over their plain bytes before
    // they are enciphered.
    put_le16(plain.data() + 4, word_sum(plain.data() + kModelHeaderSize,
                                        plain.size() - kModelHeaderSize));

    std::vector<uint8_t> image(plain.size());
    for (size_t off = 0; off < plain.size(); off += 16) {
        if (!aes128_transposed_encrypt(wk, plain.data() + off, image.data() + off))
            return {};
    }
    return image;
}

std::vector<std::string> model_table_candidates()
{
    std::vector<std::string> paths;
    // The bare name, relative to the current directory, comes first.
    paths.emplace_back(kModelTableFile);
    const std::string beside = join(executable_dir(), kModelTableFile);
    if (!beside.empty())
        paths.push_back(beside);
    paths.push_back(join(SORVEL_DATADIR, kModelTableFile));
    return paths;
}

bool model_table_load_from(const std::vector<std::string> &paths, const std::string &key)
{
    // The old table is dropped before the search, so a load that finds no good file leaves no
    // records rather than the previous ones.
    g_records.clear();
    g_path.clear();
    for (const std::string &path : paths) {
        std::vector<uint8_t> image;
        const ReadResult rr = read_table_file(path, image);
        if (rr == ReadResult::not_opened)
            continue;
        // A file that cannot be read in full or does not decode (a stray or
        // damaged copy in the current directory, say) must not hide the good
        // table further down the search order: it is passed over.
        std::vector<ModelRecord> records;
        if (rr == ReadResult::ok && model_table_decode(image.data(), image.size(), key, records)) {
            g_records = std::move(records);
            g_path = display_path(path);
            return true;
        }
    }
    return false;
}

bool model_table_load()
{
    return model_table_load_from(model_table_candidates(), model_key_text());
}

void model_table_set(std::vector<ModelRecord> records)
{
    g_records = std::move(records);
    g_path.clear();
}

const std::string &model_table_path() { return g_path; }
size_t model_table_count() { return g_records.size(); }

// The first match in table order wins, even over an exact one further down: with (0, 5) stored
// before (7, 5), a search for (7, 5) returns the index of (0, 5). Records for a specific id
// therefore have to precede the one with id 0 for the same sub id.
int32_t model_table_find(uint32_t id, uint16_t sub_id)
{
    for (size_t i = 0; i < g_records.size(); ++i) {
        if (g_records[i].sub_id == sub_id && (g_records[i].id == id || g_records[i].id == 0))
            return static_cast<int32_t>(i);
    }
    return -1;
}

const ModelRecord *model_table_record(int32_t index)
{
    // Also takes the -1 of model_table_find(), so a failed search can be passed straight in and
    // gives nullptr.
    if (index < 0 || static_cast<size_t>(index) >= g_records.size())
        return nullptr;
    return &g_records[static_cast<size_t>(index)];
}

} // namespace vuve
