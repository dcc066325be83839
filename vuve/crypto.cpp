/*
 * Wraps OpenSSL's EVP calls into one-shot MD5 digests and single-block AES-128 with a rearranged
 * byte order. Both cipher directions share one helper, which transposes key and block, runs the
 * cipher and transposes the result back. The password proof goes through the piecewise MD5. A
 * context lives for one call and is freed by its smart pointer.
 */
#include "crypto.h"

#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vuve {

namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Byte 4 * r + c moves to 4 * c + r: byte 1 goes to place 4, byte 6 to place 9. A second pass
// restores the order. in and out must not overlap.
void transpose(const uint8_t in[16], uint8_t out[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * c + r] = in[4 * r + c];
}

bool aes_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16], int encrypt)
{
    uint8_t k[16], b[16], res[32];
    transpose(key, k);
    transpose(in, b);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // With padding on, decryption would hold the only block back for a final call, and len would
    // be 0 here.
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), res, &len, b, 16) == 1 && len == 16;
    if (ok)
        transpose(res, out);
    return ok;
}

} // namespace

void md5_digest(const Md5Piece *pieces, size_t count, uint8_t out[16])
{
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1) {
        bool ok = true;
        for (size_t i = 0; i < count && ok; ++i)
            ok = EVP_DigestUpdate(ctx.get(), pieces[i].data, pieces[i].len) == 1;
        if (ok && EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == 16)
            return;
    }
    // Reached when a step failed: the function returns nothing, so out is given a defined value.
    std::memset(out, 0, 16);
}

void md5_digest(const uint8_t *data, size_t len, uint8_t out[16])
{
    const Md5Piece piece{data, len};
    md5_digest(&piece, 1, out);
}

bool aes128_transposed_encrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16])
{
    return aes_block(key, in, out, 1);
}

bool aes128_transposed_decrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16])
{
    return aes_block(key, in, out, 0);
}

void password_proof(const char *password, uint32_t challenge, uint8_t out[16])
{
    const Md5Piece pieces[2] = {{password, std::strlen(password)}, {&challenge, 4}};
    md5_digest(pieces, 2, out);
}

WipeOnExit::~WipeOnExit()
{
    // A plain memset on memory about to go out of scope may be optimised away; this call is not.
    OPENSSL_cleanse(p_, n_);
}

} // namespace vuve
