/*
 * Checks the key derivation, random, comparison and hex helpers against fixed values, and then
 * UserSealer, which encrypts short texts with a key kept in a file. Seal creates the folder and
 * key on first use, while Unseal only reads the key and returns no value when the key or the text
 * does not fit. The tests therefore seal first and then vary the key, the text or the file mode.
 */
#include "platform/secrets.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tests/support/temp_folder.h"

namespace orvalis {
namespace {

using test::TempFolder;

std::string Hex(std::string_view bytes) { return ToHex(bytes); }

TEST(Secrets, Pbkdf2KnownVectors) {
    struct Case {
        std::string password, salt;
        std::uint32_t iterations;
        std::size_t length;
        std::string key_hex;
    };
    // SHA-256 yields 32 bytes, so the row of length 64 needs a second output block. The expected
    // keys have two hex digits for each byte.
    const Case cases[] = {
        {"password", "salt", 1, 32,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.length)), c.key_hex)
            << c.password << " " << c.iterations;
    }
    // Zero iterations or a zero length is an error, not an empty key.
    EXPECT_THROW(Pbkdf2HmacSha256("p", "s", 0, 32), Error);
    EXPECT_THROW(Pbkdf2HmacSha256("p", "s", 1, 0), Error);
}

TEST(Secrets, RandomCompareAndHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string r = SecureRandomBytes(16);
        EXPECT_EQ(r.size(), 16u);
        seen.insert(r);
    }
    // A set drops duplicates, so 50 entries mean that no two draws were equal. With 16 random
    // bytes a chance repeat is out of the question in practice.
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(SecureRandomBytes(0).empty());

    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_TRUE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
    // The strings differ only after a zero byte, so a comparison that stopped there would call
    // them equal.
    EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));

    std::string bytes;
    EXPECT_EQ(ToHex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
    // Reading accepts upper and lower case, while ToHex writes lower case. The rejected texts
    // below have an odd length or a character that is no hex digit.
    ASSERT_TRUE(FromHex("007F80ff", &bytes));
    EXPECT_EQ(bytes, std::string("\x00\x7f\x80\xff", 4));
    for (const char* bad : {"0", "0g", "zz", "123"}) EXPECT_FALSE(FromHex(bad, &bytes)) << bad;
}

TEST(UserSealer, RoundTripAndPrivateKeyFile) {
    TempFolder dir;
    const UserSealer sealer(dir / "config/orvalis");
    for (const std::string& secret : {std::string("582613"), std::string("Пароль"), std::string(),
                                     std::string("a\0b", 3)}) {
        const std::string sealed = sealer.Seal(secret);
        EXPECT_TRUE(UserSealer::LooksSealed(sealed));
        EXPECT_EQ(sealed.rfind("sealed-aes256gcm$", 0), 0u);
        // An empty string is found in any text, so that case looks for a byte that cannot occur in
        // the sealed form.
        EXPECT_EQ(sealed.find(secret.empty() ? "\x01" : secret), std::string::npos);
        EXPECT_EQ(sealer.Unseal(sealed), secret);
        EXPECT_NE(sealer.Seal(secret), sealed);  // a fresh nonce every time
    }
    struct stat st;
    ASSERT_EQ(::stat(sealer.KeyFileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 32 bytes are the 256 bits of the key, stored raw.
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat((dir / "config/orvalis").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserSealer, OtherKeyDamageAndForeignTextsDoNotUnseal) {
    TempFolder dir;
    const UserSealer mine(dir / "mine");
    const UserSealer theirs(dir / "theirs");
    const std::string sealed = mine.Seal("123456");
    (void)theirs.Seal("x");  // gives them a key of their own
    // The second sealer has a key by now, so this fails on the wrong key. The sealer without one
    // is tried next.
    EXPECT_EQ(theirs.Unseal(sealed), std::nullopt);

    const UserSealer keyless(dir / "nobody");
    EXPECT_EQ(keyless.Unseal(sealed), std::nullopt);
    EXPECT_FALSE(::access(keyless.KeyFileName().c_str(), F_OK) == 0);  // unsealing makes no key

    std::vector<std::string> damaged;
    for (std::size_t i = std::string("sealed-aes256gcm$").size(); i < sealed.size(); ++i) {
        if (sealed[i] == '$') continue;
        std::string d = sealed;
        // The new digit always differs from the old one and is still valid hex, so the text parses
        // and the decryption itself has to notice the change, at every position.
        d[i] = d[i] == '0' ? '1' : '0';
        damaged.push_back(d);
    }
    // Two digits are one byte, so the last field becomes one byte too short here and one too long
    // in the next case.
    damaged.push_back(sealed.substr(0, sealed.size() - 2));
    damaged.push_back(sealed + "00");
    damaged.push_back("sealed-aes256gcm$");
    damaged.push_back("sealed-aes256gcm$zz$zz$zz");
    damaged.push_back("123456");
    damaged.push_back("");
    for (const auto& d : damaged) EXPECT_EQ(mine.Unseal(d), std::nullopt) << d;
    EXPECT_EQ(mine.Unseal(sealed), "123456");
}

TEST(UserSealer, RefusesAKeyFileOthersCanRead) {
    TempFolder dir;
    const UserSealer sealer(dir / "k");
    const std::string sealed = sealer.Seal("secret");
    ASSERT_EQ(::chmod(sealer.KeyFileName().c_str(), 0644), 0);
    EXPECT_THROW(sealer.Seal("x"), Error);
    // Sealing throws on a readable key file, but unsealing just gives no value.
    EXPECT_EQ(sealer.Unseal(sealed), std::nullopt);
    ASSERT_EQ(::chmod(sealer.KeyFileName().c_str(), 0600), 0);
    // The old text opens again once the mode is restored, so the refusal did not replace the key.
    EXPECT_EQ(sealer.Unseal(sealed), "secret");
}

TEST(UserSealer, ConcurrentFirstSealsShareOneKey) {
    TempFolder dir;
    const UserSealer sealer(dir / "k");
    // Sized beforehand, so that each thread writes only its own element and the vector never
    // moves.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { sealed[i] = sealer.Seal(std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    // If two threads had each made a key, the texts sealed with the one that was lost would not
    // open here.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sealer.Unseal(sealed[i]), std::to_string(i));
    EXPECT_EQ(dir.EntryCount(), 1u);
}

TEST(UserSealer, DefaultFolderComesFromThePasswordDatabase) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. Afterwards old serves
    // only to tell whether HOME was set.
    const std::string saved = old ? old : "";
    ::setenv("HOME", "/nonexistent-home", 1);
    const std::string folder = UserSealer::DefaultKeyFolder();
    if (old) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
    EXPECT_EQ(folder, std::string(pw->pw_dir) + "/.config/orvalis");
}

}  // namespace
}  // namespace orvalis
