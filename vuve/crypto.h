// MD5 digests and the transposed AES-128 block cipher, through OpenSSL's EVP.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vuve {

// Standard MD5 of a byte string.
void md5_digest(const uint8_t *data, size_t len, uint8_t out[16]);
// MD5 over several pieces, as if they were one string.
struct Md5Piece {
    const void *data;
    size_t len;
};
void md5_digest(const Md5Piece *pieces, size_t count, uint8_t out[16]);

// AES-128 applied through a transposed byte order: block and key are read as
// 4 x 4 matrices row by row (the standard reads them column by column), and
// the result is written back row by row. Returns false if the cipher failed.
bool aes128_transposed_encrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
bool aes128_transposed_decrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// Proof of a password: MD5(password bytes || the 4 challenge bytes as held).
void password_proof(const char *password, uint32_t challenge, uint8_t out[16]);

// Overwrites a buffer that held a password, a proof or a request made from
// them when it goes out of scope.
class WipeOnExit {
public:
    WipeOnExit(void *p, size_t n) : p_(p), n_(n) {}
    ~WipeOnExit();
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    void *p_;
    size_t n_;
};

} // namespace vuve
