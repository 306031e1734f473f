/*
 * Converts between bytes and standard Base64 text with '=' padding, and refuses any text that is
 * not the single canonical encoding of its bytes. kTable, built at compile time from kAlphabet,
 * maps each byte value to its 6-bit value or -1. The decoder uses it both to check symbols and to
 * fill its bit accumulator, while the encoder indexes kAlphabet directly. Decoding checks every
 * symbol, then the length, then the padding, and only then produces output.
 */
#include "update_manager/base64.h"

#include <array>
#include <cstdint>

namespace update_manager {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value starts at -1, so any byte outside the 64 symbols is rejected by the decoder,
// '=' included.
constexpr std::array<int, 256> make_table() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = int(i);
    return table;
}
constexpr auto kTable = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
    return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

common::Result<std::string> base64_decode(std::string_view text) {
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    // Only trailing '=' count as padding; an '=' earlier in the text reaches the symbol check and
    // is reported with its offset.
    const std::size_t padding = text.size() - data_len;

    for (std::size_t i = 0; i < data_len; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kTable[byte] < 0) return common::error(symbol_error("Invalid symbol ", byte, i));
    }
    // One leftover symbol carries only 6 bits, too few for a byte; two or three leftover symbols
    // give one or two bytes.
    if (data_len % 4 == 1) return common::error("Invalid input length: " + std::to_string(data_len));
    // Padding must complete the last group of four exactly: "QQ==" (2 symbols, 2 pads) passes,
    // while "QQ=" (total 3) and "QUJD=" (full group plus a pad) fail.
    if ((data_len + padding) % 4 != 0 || padding > 2 || (data_len % 4 == 0 && padding != 0))
        return common::error("Invalid padding");

    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        // Bits shifted past 32 are discarded, and only the low bits are read. For example, "QQ=="
        // with Q = 16 gives acc = 1040 after two symbols, bits = 12, so the output byte is (1040
        // >> 4) & 0xFF = 65 and 4 bits remain, all zero.
        acc = (acc << 6) | std::uint32_t(kTable[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    // The unused low bits of the last symbol must be zero, otherwise two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const auto byte = static_cast<unsigned char>(text[data_len - 1]);
        return common::error(symbol_error("Invalid last symbol ", byte, data_len - 1));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace update_manager
