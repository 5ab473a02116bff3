// base64_decode, the two icon texts and the temporary icon file.
#include "icon.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// PrintTo shows the input text, so a failing parameter names its case.
struct DecodeCase {
    const char* text;
    std::string bytes;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) {
        *os << ::testing::PrintToString(std::string(c.text));
    }
};

class Base64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, Decodes) { EXPECT_EQ(base64_decode(GetParam().text), GetParam().bytes); }

// Whitespace is skipped. Decoding stops at '=' or at any other character outside the alphabet,
// keeping whole bytes only: "TW*Fu" keeps TW, 12 bits, so one byte. "/+8" is 63, 62, 60, whose 18
// bits give FF and EF, and the last 2 bits are dropped.
INSTANTIATE_TEST_SUITE_P(Texts, Base64DecodeTest,
                         ::testing::Values(DecodeCase{"", ""}, DecodeCase{"TWFu", "Man"},
                                           DecodeCase{"TWE", "Ma"},  // 3 characters: 2 bytes
                                           DecodeCase{"TQ", "M"},    // 2 characters: 1 byte
                                           DecodeCase{"T", ""},      // too few bits for a byte
                                           DecodeCase{"\nTW\r\nF u\n", "Man"},
                                           DecodeCase{"TWE=TWFu", "Ma"}, DecodeCase{"TW*Fu", "M"},
                                           DecodeCase{"AAAA", std::string(3, '\0')},
                                           DecodeCase{"/+8", "\xFF\xEF"},
                                           DecodeCase{"TWFuTWFuTWFu", "ManManMan"}));

// Each byte goes through unsigned char, so values of 0x80 and above do not sign-extend into the
// higher bits.
std::uint32_t big_endian32(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

// Works from the highest byte down, e.g. bytes 0x18 0x00 with size 2 give 0x0018 = 24.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// A line feed, then lines of 76 characters (the last one shorter), each ended by a line feed.
void expect_layout(const std::string& text) {
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.front(), '\n');
    ASSERT_EQ(text.back(), '\n');
    std::size_t line_start = 1;
    while (line_start < text.size()) {
        const std::size_t end = text.find('\n', line_start);
        const std::size_t length = end - line_start;
        // Any line followed by more text must be full length; only the line ending the text may be
        // shorter.
        if (end + 1 < text.size()) {
            EXPECT_EQ(length, 76u) << "line at " << line_start;
        } else {
            EXPECT_LT(length, 76u) << "last line";
        }
        line_start = end + 1;
    }
}

TEST(IconTest, PngTextIsA128By128RgbaImage) {
    const std::string text = icon_png_text;
    expect_layout(text);
    EXPECT_EQ(text.find('='), std::string::npos);

    const std::string png = base64_decode(text);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::string compressed;
    std::vector<std::string> chunk_types;
    // Each chunk is a 4-byte length, a 4-byte type, the body, and a 4-byte CRC, so it takes 12 +
    // length bytes. The CRC covers the type and the body.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = big_endian32(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type = png.substr(at + 4, 4);
        const std::string body = png.substr(at + 8, length);
        const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        EXPECT_EQ(crc32(0, typed, 4 + length), big_endian32(png, at + 8 + length)) << type;
        chunk_types.push_back(type);
        if (type == "IHDR") {
            EXPECT_EQ(big_endian32(body, 0), 128u);  // width
            EXPECT_EQ(big_endian32(body, 4), 128u);  // height
            // After width and height the header holds bit depth 8, colour type 6, then
            // compression, filter and interlace all 0.
            EXPECT_EQ(body.substr(8),
                      std::string("\x08\x06\x00\x00\x00", 5));  // 8-bit RGBA, no interlace
        }
        if (type == "IDAT") {
            compressed += body;
        }
        at += 12 + length;
    }
    ASSERT_FALSE(chunk_types.empty());
    EXPECT_EQ(chunk_types.front(), "IHDR");
    EXPECT_EQ(chunk_types.back(), "IEND");

    // Each row: a filter byte and 128 RGBA pixels.
    std::vector<Bytef> pixels(128 * (1 + 128 * 4) + 1);
    // The buffer is one byte larger than a 128 x 513 = 65664-byte image, so extra decompressed
    // data would fit and fail the size check instead of the uncompress call.
    uLongf pixel_size = pixels.size();
    ASSERT_EQ(uncompress(pixels.data(), &pixel_size,
                         reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
              Z_OK);
    EXPECT_EQ(pixel_size, 128u * (1 + 128 * 4));
}

TEST(IconTest, IcoTextHoldsOne24By24ImageOf32Bits) {
    const std::string text = icon_ico_text;
    expect_layout(text);
    // The text ends in exactly one '=' of padding, directly before the final line feed.
    EXPECT_EQ(text.substr(text.size() - 2), "=\n");
    EXPECT_EQ(text.find('='), text.size() - 2);

    const std::string ico = base64_decode(text);
    // Room for the 6-byte header, one 16-byte directory entry and a 40-byte bitmap header.
    ASSERT_GE(ico.size(), 6u + 16u + 40u);
    EXPECT_EQ(little_endian(ico, 0, 2), 0u);  // reserved
    EXPECT_EQ(little_endian(ico, 2, 2), 1u);  // icon
    EXPECT_EQ(little_endian(ico, 4, 2), 1u);  // one entry
    EXPECT_EQ(little_endian(ico, 6, 1), 24u);
    EXPECT_EQ(little_endian(ico, 7, 1), 24u);
    EXPECT_EQ(little_endian(ico, 12, 2), 32u);  // bits per pixel
    const std::uint32_t image_size = little_endian(ico, 14, 4);
    const std::uint32_t offset = little_endian(ico, 18, 4);
    // The image must end exactly at the end of the file.
    EXPECT_EQ(offset + image_size, ico.size());
    // The image itself: a bitmap header of 24 x (2 x 24) at 32 bits, pixels and mask.
    EXPECT_EQ(little_endian(ico, offset, 4), 40u);
    EXPECT_EQ(little_endian(ico, offset + 4, 4), 24u);
    // The bitmap height is 48, twice the icon's 24, because the colour rows and the mask rows are
    // counted together.
    EXPECT_EQ(little_endian(ico, offset + 8, 4), 48u);
    EXPECT_EQ(little_endian(ico, offset + 14, 2), 32u);
    // 40 header bytes, plus 24 x 24 x 4 = 2304 pixel bytes, plus a mask of 24 rows of 4 bytes =
    // 96, gives 2440.
    EXPECT_EQ(image_size, 40u + 24 * 24 * 4 + 24 * 4);
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IconTest, IconFileHoldsThePngAndIsRemoved) {
    write_icon_file();
    // "/tmp/png" plus six generated characters gives 14.
    ASSERT_EQ(icon_path.substr(0, 8), "/tmp/png");
    EXPECT_EQ(icon_path.size(), 14u);
    EXPECT_EQ(read_all(icon_path), base64_decode(icon_png_text));

    remove_icon_file();
    EXPECT_FALSE(std::filesystem::exists(icon_path));
    // Removing a second time, with the file already gone, must not fail.
    remove_icon_file();  // already gone: ignored
}

// A full disk or a file size limit: the part written is removed, and the node names no file.
TEST(IconTest, IconFileNotWrittenWholeIsRemoved) {
    // The template lies in a scratch directory, so the test can check that nothing is left behind
    // without touching /tmp.
    test_support::TempDir dir;
    const std::string name_template = (dir.path() / "pngXXXXXX").string();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit drops, to 100 bytes; the hard limit is kept so that the old limit can be
    // set back.
    const rlimit tiny{100, limit.rlim_max};
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto default_action = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Cleared so that a path left over from an earlier test cannot satisfy the check below.
    icon_path.clear();
    write_icon_file(name_template.c_str());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, default_action);

    EXPECT_EQ(icon_path, "");
    // The directory is empty, so the partly written file was removed.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
