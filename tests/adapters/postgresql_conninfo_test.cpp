// Connection texts shown in messages: rebuilt from libpq's parse, never with
// the password or a piece of a text libpq could not read.
#include "adapters/postgresql_conninfo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/postgresql_session.hpp"
#include "host/error_numbers.hpp"
#include "support/connection_texts.hpp"

namespace mirovandel {
namespace {

using namespace mirovandel::testing;

std::string sessionError(const std::string& text) {
    try {
        PgSession s(text, 1);  // reads the text, connects to nothing
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kPgBadUri);
        return e.description();
    }
    return {};
}

TEST(ConnectionText, NoPasswordIsShownWhateverItHoldsAndHoweverItIsWritten) {
    for (const std::string pw : kPasswords) {
        struct Form {
            std::string text;
            bool readable;
            std::string shown;  // when readable
        } forms[] = {
            {"postgresql://panel:" + percentEncoded(pw) + "@db1:5433/plant", true,
             "postgresql://panel:***@db1:5433/plant"},
            {"postgresql://db1/plant?user=panel&password=" + percentEncoded(pw) +
                 "&sslmode=require",
             true, "postgresql://panel:***@db1/plant?sslmode=require"},
            {"host=db1 dbname=plant user=panel password=" + singleQuoted(pw), true,
             "user=panel password=*** dbname=plant host=db1"},
            // Written without encoding or quotes, or with an upper-case scheme,
            // which libpq reads as a key=value list.
            {"postgresql://panel:" + pw + "@db1/plant", false, ""},
            {"host=db1 password=" + pw + " dbname=plant", false, ""},
            {"POSTGRESQL://panel:" + percentEncoded(pw) + "@db1/plant", false, ""},
            {"postgresql://db1/plant?password=" + pw + "&user=panel", false, ""},
        };
        for (const Form& f : forms) {
            SCOPED_TRACE(f.text);
            const ConnectionText t = readConnectionText(f.text);
            // Some raw forms are still read (a ':' in a URI password, a
            // key=value password without blanks); nothing of them is shown either.
            const bool readable = t.readable;
            if (f.readable) {
                EXPECT_TRUE(readable) << t.why;
                EXPECT_EQ(t.shown, f.shown);
                EXPECT_EQ(t.password, pw);
                EXPECT_THAT(t.server, ::testing::HasSubstr("host 'db1'"));
            } else if (!readable) {
                EXPECT_FALSE(t.why.empty());
            }
            const std::string said = sessionError(f.text);
            EXPECT_EQ(said.empty(), readable) << said;
            for (const std::string& piece : pieces(pw)) {
                for (const std::string& out : {t.shown, t.why, t.server, said})
                    EXPECT_EQ(out.find(piece), std::string::npos) << piece << " in " << out;
            }
        }
    }
}

TEST(ConnectionText, ATextLibpqCannotReadIsToldInWordsOfItsOwn) {
    struct Case {
        std::string text, why;
    } cases[] = {
        {"POSTGRESQL://panel:Secret-99@db1/plant", "lower case"},
        {"host=db1 password=Secret 99 dbname=plant", "single quotes"},
        {"host=db1 password='Secret-99", "not closed"},
        {"postgresql://panel:Secret%9@db1/plant", "%25"},
        {"postgresql://panel:Secret@99@db1/plant", "%40"},
        {"postgresql://panel:Secret/99@db1/plant", "%2F"},
        {"postgresql://[::1/Secret-99", "IPv6"},
        {"postgresql://db1/plant?Secret-99", "without '='"},
        {"host=db1 Secret-99=x", "not a connection option"},
    };
    for (const auto& c : cases) {
        const ConnectionText t = readConnectionText(c.text);
        EXPECT_FALSE(t.readable) << c.text;
        EXPECT_THAT(t.why, ::testing::HasSubstr(c.why)) << c.text;
        EXPECT_THAT(t.why + t.shown, ::testing::Not(::testing::HasSubstr("Secret"))) << c.text;
    }
}

TEST(ConnectionText, WhatIsShownIsRebuiltFromTheParse) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"postgresql://db1,db2/plant?target_session_attrs=read-write",
         "postgresql://db1,db2/plant?target_session_attrs=read-write"},
        {"postgresql://db1:5432,db2:5433/plant", "postgresql://db1:5432,db2:5433/plant"},
        {"postgresql:///plant?service=line1", "postgresql:///plant?service=line1"},
        {"postgres://[::1]:5433/plant", "postgres://[::1]:5433/plant"},
        {"postgresql:///plant?host=/run/postgresql", "postgresql:///plant?host=/run/postgresql"},
        {"postgresql://db1", "postgresql://db1"},
        {"host=/run/postgresql dbname='my plant'", "dbname='my plant' host=/run/postgresql"},
    };
    for (const auto& c : cases) {
        const ConnectionText t = readConnectionText(c.text);
        EXPECT_TRUE(t.readable) << c.text << ": " << t.why;
        EXPECT_EQ(t.shown, c.shown) << c.text;
        // What is shown is itself read the same way.
        EXPECT_EQ(readConnectionText(t.shown).shown, t.shown) << c.text;
    }
}

}  // namespace
}  // namespace mirovandel
