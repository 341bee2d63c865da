/*
 * Checks TPasswordRecord, which keeps a password as text made of a scheme name, an iteration
 * count, a hex salt and a hex key joined by '$'. Make derives a record with a new salt, Text
 * writes it, Parse reads it back or gives no value, and Matches tests a password against it.
 */
#include "server/engine/password_record.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "platform/secrets.h"

namespace orvalis {
namespace {

TEST(PasswordRecord, TextRoundTripAndMatching) {
    const TPasswordRecord record = TPasswordRecord::Make("582613", 1000);
    const std::string text = record.Text();
    EXPECT_EQ(text.rfind("pbkdf2-sha256$1000$", 0), 0u);
    // A 16-byte salt and a 32-byte key in hex: 19 + 32 + 1 + 64 = 116 characters.
    EXPECT_EQ(text.size(), std::string("pbkdf2-sha256$1000$").size() + 32 + 1 + 64);
    const auto parsed = TPasswordRecord::Parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Text(), text);
    EXPECT_TRUE(parsed->Matches("582613"));
    EXPECT_FALSE(parsed->Matches("582614"));
    EXPECT_FALSE(parsed->Matches("5826130"));
    EXPECT_NE(TPasswordRecord::Make("582613", 1000).Text(), text);  // fresh salt
    EXPECT_EQ(TPasswordRecord::Make("x").Iterations(), TPasswordRecord::DefaultIterations);
    EXPECT_GE(TPasswordRecord::DefaultIterations, 100000u);
}

// The key is PBKDF2 over the code page 1251 bytes of the password.
TEST(PasswordRecord, KeyIsDerivedFromCodePage1251Bytes) {
    const std::string salt(16, '\x5a');
    // Derived here without Make, so the test fails if Matches hashes the UTF-8 bytes instead.
    const std::string key = Pbkdf2HmacSha256(Utf8ToCp1251("Пароль"), salt, 7, 32);
    const auto record =
        TPasswordRecord::Parse("pbkdf2-sha256$7$" + ToHex(salt) + "$" + ToHex(key));
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->Matches("Пароль"));
    EXPECT_FALSE(record->Matches("пароль"));
}

TEST(PasswordRecord, ParseRefusesAnythingElse) {
    const std::string salt = std::string(32, 'a');
    const std::string key = std::string(64, 'b');
    // Salt and key must have their exact lengths. The sign and the leading space are listed
    // because strtoul-style parsing would accept both.
    const std::string bad[] = {
        "",
        "582613",
        "pbkdf2-sha256$",
        "pbkdf2-sha256$1000$" + salt,
        "pbkdf2-sha256$0$" + salt + "$" + key,
        "pbkdf2-sha256$5000001$" + salt + "$" + key,
        "pbkdf2-sha256$99999999999$" + salt + "$" + key,
        "pbkdf2-sha256$-1$" + salt + "$" + key,
        "pbkdf2-sha256$ 10$" + salt + "$" + key,
        "pbkdf2-sha256$10$" + salt + "$" + key.substr(2),
        "pbkdf2-sha256$10$" + salt + "$" + key + "00",
        "pbkdf2-sha256$10$abcd$" + key,
        "pbkdf2-sha256$10$" + salt + "$" + key.substr(1) + "g",
        "pbkdf2-sha1$10$" + salt + "$" + key,
        "PBKDF2-SHA256$10$" + salt + "$" + key,
    };
    for (const auto& text : bad) EXPECT_FALSE(TPasswordRecord::Parse(text).has_value()) << text;
    // The highest count accepted, with the same salt and key, so these can't be what got the
    // counts above refused.
    EXPECT_TRUE(TPasswordRecord::Parse("pbkdf2-sha256$5000000$" + salt + "$" + key).has_value());
}

}  // namespace
}  // namespace orvalis
