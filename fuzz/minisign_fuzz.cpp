// Minisign signatures and public keys from the feed and the build. Two kinds of input, told apart by the first line:
//
// - "raw" or "base64": three fields separated by "~~~\n", the data, the signature file text and the public-key file
//   text ("base64": the two texts as the Base64 that arrives from outside; "raw": file texts, encoded here so that
//   the fuzzer reaches past the Base64 check). Any key, signature and data are verified or refused with a text.
// - "change": the next line is a trusted comment, then six control bytes (legacy or prehashed; what to change:
//   the message, the signature file or the key file; where, three bytes; the bits to flip, any of the eight) and
//   then the message.
//   The message is signed here with a key of the target's own, the untouched triple must verify, and the triple
//   with one byte of the message, of a signed part of the signature file (algorithm, key id, signature, trusted
//   comment, global signature) or of the key (algorithm, key id, key) changed must never verify.
#include <sodium.h>

#include <array>

#include "fuzz_support.h"
#include "update_manager/base64.h"
#include "update_manager/minisign.h"

namespace {

using update_manager::base64_encode;

struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string key_id = std::string("\x17\x2a\x03\x99\xfe\x00\x41\x5c", 8);

    Signer() {
        FUZZ_REQUIRE(sodium_init() >= 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }

    std::string sign(std::string_view message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
        return signature;
    }
};

// The signed parts of a signature file and of a key file, each one byte string, so that a change is one byte.
struct Triple {
    std::string data;
    std::string algorithm, key_id, signature, trusted_comment, global_signature;  // the signature file
    std::string key_algorithm, key_key_id, key;                                    // the key file

    std::string signature_file() const {
        return "untrusted comment: signature from the fuzz key\n" + base64_encode(algorithm + key_id + signature) +
               "\ntrusted comment: " + trusted_comment + "\n" + base64_encode(global_signature) + "\n";
    }
    std::string key_file() const {
        return "untrusted comment: the fuzz key\n" + base64_encode(key_algorithm + key_key_id + key) + "\n";
    }
    bool verifies() const {
        return update_manager::verify_signature(data, base64_encode(signature_file()), base64_encode(key_file())).ok();
    }
};

Triple signed_triple(const Signer& signer, std::string data, std::string trusted_comment, bool legacy) {
    Triple t;
    t.data = std::move(data);
    t.trusted_comment = std::move(trusted_comment);
    t.algorithm = legacy ? "Ed" : "ED";
    t.key_id = signer.key_id;
    if (legacy) {
        t.signature = signer.sign(t.data);
    } else {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(t.data.data()),
                           t.data.size(), nullptr, 0);
        t.signature = signer.sign(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
    }
    t.global_signature = signer.sign(t.signature + t.trusted_comment);
    t.key_algorithm = "Ed";
    t.key_key_id = signer.key_id;
    t.key = std::string(reinterpret_cast<const char*>(signer.public_key.data()), signer.public_key.size());
    return t;
}

// Flips `bits` in the byte at `position` of the parts taken together, in order.
void change(std::initializer_list<std::string*> parts, std::size_t position, unsigned char bits) {
    std::size_t total = 0;
    for (auto* part : parts) total += part->size();
    position %= total;
    for (auto* part : parts) {
        if (position < part->size()) {
            (*part)[position] = static_cast<char>((*part)[position] ^ bits);
            return;
        }
        position -= part->size();
    }
}

void check_changes(std::string_view rest) {
    static const Signer signer;
    std::string comment(fuzz::take_line(rest));
    // The trusted comment is one line of text, as minisign writes it.
    for (char& c : comment)
        if (c == '\r' || c == '\n') c = ' ';
    if (!update_manager::is_valid_utf8(comment)) return;
    std::array<unsigned char, 6> control{};
    for (std::size_t i = 0; i < control.size() && !rest.empty(); ++i, rest.remove_prefix(1))
        control[i] = static_cast<unsigned char>(rest.front());
    const bool legacy = control[0] & 1;
    const std::size_t position = control[2] | (control[3] << 8) | (std::size_t(control[4]) << 16);
    const unsigned char bits = control[5] ? control[5] : 1;

    Triple triple = signed_triple(signer, std::string(rest), comment, legacy);
    FUZZ_REQUIRE(triple.verifies());
    switch (control[1] % 3) {
        case 0:
            if (triple.data.empty()) {
                triple.data.push_back(static_cast<char>(bits));
            } else {
                change({&triple.data}, position, bits);
            }
            break;
        case 1:
            change({&triple.algorithm, &triple.key_id, &triple.signature, &triple.trusted_comment,
                    &triple.global_signature},
                   position, bits);
            break;
        default:
            change({&triple.key_algorithm, &triple.key_key_id, &triple.key}, position, bits);
            break;
    }
    FUZZ_REQUIRE(!triple.verifies());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string_view kind = fuzz::take_line(rest);
    if (kind == "change") {
        check_changes(rest);
        return 0;
    }
    const bool given_as_base64 = kind == "base64";
    const std::string_view signed_data = fuzz::take_field(rest, "~~~\n");
    std::string signature(fuzz::take_field(rest, "~~~\n"));
    std::string public_key(rest);
    if (!given_as_base64) {
        signature = update_manager::base64_encode(signature);
        public_key = update_manager::base64_encode(public_key);
    }
    const common::Status verified = update_manager::verify_signature(signed_data, signature, public_key);
    if (!verified) FUZZ_REQUIRE(!verified.error().empty());
    (void)update_manager::is_valid_utf8(signed_data);
    return 0;
}
