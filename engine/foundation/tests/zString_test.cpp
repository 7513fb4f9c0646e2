/*
 * Pins down the exact results of zSTRING operations, edge cases included, by comparing them with
 * literal strings and offsets. Where one operation has many cases, a local table of inputs and
 * expected results runs through a single loop, and the failing row is streamed into the message.
 * Each test builds its own strings and can run alone. The one state seen to outlive a string is
 * the character handed out for an index past the end, so the test that writes it also restores it.
 */
#include "engine/foundation/zString.h"

#include <gtest/gtest.h>

TEST(zSTRING, Conversions) {
    // The second argument is an upper bound on digits: asking for 20 yields nine, and 2.5 with 3
    // is not padded with zeros.
    EXPECT_EQ(zSTRING(1.0f / 3, 20), "0.333333343");
    EXPECT_EQ(zSTRING(2.5f, 3), "2.5");
    EXPECT_EQ(zSTRING(1.0f / 3, 2), "0.33");
    EXPECT_EQ(zSTRING(-5), "-5");
    EXPECT_EQ(zSTRING(4000000000ul), "4000000000");
    // Leading digits count and the rest is ignored. Text without a leading number gives 0, so a
    // caller can't tell it from a real "0".
    EXPECT_EQ(zSTRING("42abc").AsInt(), 42);
    EXPECT_EQ(zSTRING("").AsInt(), 0);
    EXPECT_EQ(zSTRING("x1").AsInt(), 0);
    EXPECT_FLOAT_EQ(zSTRING("1.5e1").AsFloat(), 15.0f);
    EXPECT_EQ(zSTRING::Repeat('x', 3), "xxx");
    EXPECT_EQ(zSTRING::Blanks(2), "  ");
    EXPECT_EQ(zSTRING("a") + 'b' + "c" + zSTRING("d"), "abcd");
}

TEST(zSTRING, CaseTablesOnHighBytes) {
    struct Case { unsigned char in, upper, lower; };
    // The two mappings are not inverses: 0xE2 lowers to 0x93, but 0x93 rises to 0x99. 0x92 changes
    // in both directions.
    const Case cases[] = {
        {0x84, 0x8E, 0x84}, {0xC4, 0xC4, 0xC4}, {0xE4, 0xE5, 0xE4}, {0x93, 0x99, 0x93},
        {0x99, 0x99, 0x94}, {0x92, 0xE2, 0x91}, {0xE2, 0xE2, 0x93}, {'a', 'A', 'a'}, {'Z', 'Z', 'z'},
    };
    for (const Case& c : cases) {
        zSTRING s(std::string(1, static_cast<char>(c.in)));
        // Each conversion gets a fresh copy, so both start from the input byte. The cast keeps
        // bytes above 0x7F from comparing as negative where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(zSTRING(s).MakeUpperCase()[0]), c.upper) << int(c.in);
        EXPECT_EQ(static_cast<unsigned char>(zSTRING(s).MakeLowerCase()[0]), c.lower) << int(c.in);
    }
    EXPECT_TRUE(zSTRING_EqualNoCase("Path\\File", "PATH\\file"));
    // Capitalizing lowers every character through the table first: 0x8E lowers to 0x84, and the
    // first one then rises through the upper table (0x84 rises to 0x8E, 0xE4 to 0xE5).
    struct Cap {
        const char* in;
        const char* out;
    };
    // The last literals are split because a hex escape swallows every hex digit after it, and B is
    // one.
    const Cap caps[] = {{"hELLO", "Hello"},
                        {"", ""},
                        {"x", "X"},
                        {"\x8E\x8E", "\x8E\x84"},
                        {"\xE4"
                         "B",
                         "\xE5"
                         "b"}};
    for (const Cap& c : caps) EXPECT_EQ(zSTRING(c.in).MakeCapitalized(), c.out) << c.in;
}

TEST(zSTRING, Words) {
    struct Case { const char* text; int n; const char* delims; const char* skip; const char* word; };
    // Words count from 1, and each delimiter is a word: "a==b" is a, =, =, b. A character in both
    // sets is skipped, so "5,SF,ABC" has three words and no commas. Number 0 or one past the last
    // word gives an empty string.
    const Case cases[] = {
        {"  name=Arthur ", 1, "=", "\r\t ", "name"},
        {"  name=Arthur ", 2, "=", "\r\t ", "="},
        {"  name=Arthur ", 3, "=", "\r\t ", "Arthur"},
        {"  name=Arthur ", 4, "=", "\r\t ", ""},
        {"  name=Arthur ", 0, "=", "\r\t ", ""},
        {"a==b", 3, "=", " ", "="},
        {"a==b", 4, "=", " ", "b"},
        {"5,SF,ABC", 1, ",", ",", "5"},
        {"5,SF,ABC", 2, ",", ",", "SF"},
        {"5,SF,ABC", 3, ",", ",", "ABC"},
        {"", 1, ",", ",", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zSTRING(c.text).GetWord(c.n, c.delims, c.skip), c.word) << c.text << " #" << c.n;
    // Only the blank is skipped: a tab stays part of a word, a delimiter is a word of its own.
    struct Blank {
        const char* text;
        int n;
        const char* delims;
        const char* word;
    };
    const Blank blanks[] = {
        {"1.5 2.5", 2, "", "2.5"}, {"  1.5   2.5 ", 1, "", "1.5"}, {"a\tb c", 1, "", "a\tb"},
        {"x=1", 2, "=", "="},      {"x = 1", 3, "=", "1"},         {"one", 2, "", ""},
    };
    for (const Blank& c : blanks)
        EXPECT_EQ(zSTRING(c.text).GetWordSkipBlanks(c.n, c.delims), c.word) << c.text << " #" << c.n;
    const zSTRING s("ab cd");
    // The result points into the string's own buffer, here at "cd", and is null when there is no
    // such word.
    EXPECT_EQ(s.FindWordStart(2, "", " "), s.c_str() + 3);
    EXPECT_EQ(s.FindWordStart(3, "", " "), nullptr);
}

TEST(zSTRING, PaddingAndStripping) {
    // Mode 0 pads left, 1 both sides, 2 right; 7 changes nothing. Width 6 leaves three fill
    // characters for "abc": one goes left, the odd one right. Longer text is never cut.
    EXPECT_EQ(zSTRING("abc").PadToWidth(1, 7, '*'), "**abc**");
    EXPECT_EQ(zSTRING("abc").PadToWidth(1, 6, '*'), "*abc**");
    EXPECT_EQ(zSTRING("abc").PadToWidth(0, 2), "abc");
    EXPECT_EQ(zSTRING("abc").PadToWidth(0, 5), "  abc");
    EXPECT_EQ(zSTRING("abc").PadToWidth(2, 5, '-'), "abc--");
    EXPECT_EQ(zSTRING("abc").PadToWidth(7, 5, '-'), "abc");
    zSTRING blanks("   ");
    blanks.StripTrailing(' ');
    EXPECT_EQ(blanks, "");
    blanks = "   ";
    blanks.StripLeading(' ');
    EXPECT_EQ(blanks, "");
    zSTRING path("\\\\a\\b\\\\");
    path.StripLeading('\\');
    path.StripTrailing('\\');
    EXPECT_EQ(path, "a\\b");
}

TEST(zSTRING, EditingByPosition) {
    auto put = [](const char* s, unsigned pos, const char* text) { zSTRING z(s); z.PutTextAt(pos, text); return z; };
    // Writing overwrites from the position and may lengthen the string, but a position equal to
    // the length changes nothing.
    EXPECT_EQ(put("abcdef", 4, "XYZ"), "abcdXYZ");
    EXPECT_EQ(put("abcdef", 1, "XY"), "aXYdef");
    EXPECT_EQ(put("abcdef", 6, "X"), "abcdef");
    EXPECT_EQ(zSTRING("abc").SubString(2, 100), "c");
    EXPECT_EQ(zSTRING("abc").SubString(3, 1), "");
    EXPECT_EQ(zSTRING("abc").Inserted(99, "X"), "abcX");
    EXPECT_EQ(zSTRING("abc").Inserted(1, "X"), "aXbc");
    const zSTRING source("abcdef");
    EXPECT_EQ(source.Removed(1, 2), "adef");
    EXPECT_EQ(source.Removed(4, 99), "abcd");
    EXPECT_EQ(source.Removed(6, 1), "abcdef");
    EXPECT_EQ(source, "abcdef");  // the copy form leaves its source alone
    zSTRING z("abcdef");
    z.RemoveLast(2);
    EXPECT_EQ(z, "abcd");
    z.RemoveLast(10);
    EXPECT_EQ(z, "");
    z = "abcdef";
    z.KeepRange(2, 2);
    EXPECT_EQ(z, "cd");
    z.KeepRange(5, 1);
    EXPECT_EQ(z, "");
}

TEST(zSTRING, AroundText) {
    const zSTRING kv("key=value");
    struct Case { int mode; const char* without; const char* kept; };
    // The mode picks a part: 0 the match, 1 before it, 2 after it, 3 match and before, 4 match and
    // after. One call removes that part, the other keeps only it. Mode 9 acts like 0.
    const Case cases[] = {
        {0, "keyvalue", "="}, {1, "=value", "key"}, {2, "key=", "value"},
        {3, "value", "key="}, {4, "key", "=value"}, {9, "keyvalue", "="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kv.WithoutText("=", c.mode), c.without) << c.mode;
        EXPECT_EQ(kv.KeptAroundText("=", c.mode), c.kept) << c.mode;
    }
    EXPECT_EQ(kv.KeptAroundText("#", 2), "");
    EXPECT_EQ(kv.WithoutText("#", 2), "key=value");
}

TEST(zSTRING, Search) {
    const zSTRING a("aaaa");
    // The last argument is the occurrence, from 1. Forward matches may overlap: "aa" lies at 0, 1
    // and 2.
    EXPECT_EQ(a.FindText(0, "aa", 2), 1);
    EXPECT_EQ(a.FindText("aa", 3), 2);
    EXPECT_EQ(a.FindText("aa", 4), -1);
    EXPECT_EQ(a.FindText("aa", 0), -1);
    EXPECT_EQ(a.FindText(0, nullptr, 1), -1);
    EXPECT_EQ(a.FindText(2, "", 1), 2);
    EXPECT_EQ(a.FindText(5, "", 1), -1);
    // Backward matches don't overlap: after the one at 2 comes 0, not 1.
    EXPECT_EQ(a.FindTextReverse("aa", 1), 2);
    EXPECT_EQ(a.FindTextReverse("aa", 2), 0);
    EXPECT_EQ(a.FindTextReverse("aa", 3), -1);
    EXPECT_EQ(a.FindTextReverse("aa", 0), -1);
    EXPECT_EQ(zSTRING("abc").FindTextReverse("x"), -1);
}

TEST(zSTRING, IndexPastTheEndIsAScratchCharacter) {
    zSTRING s("abc");
    EXPECT_EQ(s[5], ' ');
    s[5] = 'q';
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(zSTRING("xy")[7], 'q');  // the scratch character keeps what was written
    // Puts the blank back, since other strings read the same character and the first check here
    // expects it.
    s[5] = ' ';
    s[1] = 'B';
    EXPECT_EQ(s, "aBc");
}

TEST(zSTRING, HeapObjectsComeFromThePool) {
    zSTRING* a = new zSTRING("pooled");
    zSTRING* b = new zSTRING("too");
    EXPECT_EQ(*a + *b, "pooledtoo");
    delete a;
    delete b;
    zSTRING* many = new zSTRING[3];
    many[2] = "x";
    EXPECT_EQ(many[2], "x");
    delete[] many;
}
