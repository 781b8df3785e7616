// decrypt_buf over arbitrary members under the test key. Random key blocks
// never open, so besides raw members the first byte can ask for a valid key
// block (made here with the test private key) over a payload whose
// deciphered bytes are the input itself, or for a whole valid package with
// one byte of one member changed.
#include "storedfiles/package_maker.h"
#include "storedfiles/signed_package.h"

#include <cstdlib>
#include <string>

namespace
{
const unsigned char CONTENT_KEY[CONTENT_KEY_SIZE] = {7, 1, 7, 2, 7, 3, 7, 4, 7, 5, 7, 6, 7, 7, 7, 8};

struct harness
{
    rsa_key key;
    std::string key_block;

    harness()
    {
        std::string err;
        key = load_private_key(std::string(OMBRIX_TEST_KEYS) + "/private_key.pem", err);
        if (!key ||
            !private_encrypt(key.get(), std::string(reinterpret_cast<const char*>(CONTENT_KEY), 16), key_block, err))
            abort();
        use_test_key(std::string(OMBRIX_TEST_KEYS) + "/rsa_key.zip");
    }
};

// Splits the input at two 16-bit lengths into three parts.
void split(const std::string& in, std::string parts[3])
{
    size_t pos = 4;
    if (in.size() < pos)
        return;
    size_t first = (static_cast<unsigned char>(in[0]) << 8 | static_cast<unsigned char>(in[1]));
    size_t second = (static_cast<unsigned char>(in[2]) << 8 | static_cast<unsigned char>(in[3]));
    parts[0] = in.substr(pos, first);
    pos = std::min(in.size(), pos + first);
    parts[1] = in.substr(pos, second);
    pos = std::min(in.size(), pos + second);
    parts[2] = in.substr(pos);
}

bool check(const std::string& key, const std::string& bf, const std::string& sig, qor_buf& out)
{
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    std::string err;
    return decrypt_buf(bytes(key), static_cast<uint32_t>(key.size()), bytes(bf), static_cast<uint32_t>(bf.size()),
                       bytes(sig), static_cast<uint32_t>(sig.size()), out, err);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static harness h;
    if (size == 0)
        return 0;
    std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    qor_buf out;
    switch (data[0] % 3)
    {
    case 0:
    {
        std::string parts[3];
        split(in, parts);
        check(parts[0], parts[1], parts[2], out);
        break;
    }
    case 1:
    {
        // The input is the deciphered payload; the rest is the signature.
        std::string parts[3];
        split(in, parts);
        check(h.key_block, encrypt_data(CONTENT_KEY, parts[0] + parts[1]), parts[2], out);
        break;
    }
    default:
    {
        // A valid package for the input's content, then one byte changed.
        if (in.size() < 3)
            return 0;
        size_t member = static_cast<unsigned char>(in[0]) % 3;
        size_t at = static_cast<unsigned char>(in[1]);
        unsigned char flip = static_cast<unsigned char>(in[2]);
        package_members m;
        std::string err;
        if (!make_package(h.key.get(), in.substr(3), m, err))
            abort();
        std::string* target = member == 0 ? &m.key : member == 1 ? &m.bf : &m.sig;
        at %= target->size();
        (*target)[at] ^= static_cast<char>(flip);
        bool opened = check(m.key, m.bf, m.sig, out);
        // Some changes leave the signed content as it was (the declared
        // length is only a size hint, a deflate stream has padding bits), so
        // the rule is: the intact package opens, and whatever opens is the
        // signed content.
        if ((flip == 0 && !opened) || (opened && out.str() != in.substr(3)))
            abort();
        break;
    }
    }
    return 0;
}
