// The compiler's lexer: words, comments, lines, expression tokens, literals,
// and the compile errors it reports with their lines.
#include "engine/script/tests/zCompiler_testsupport.h"

#include <cmath>

namespace {

using LexerTest = CompilerTest;

// `words` and `lines` run in parallel: `lines[i]` is the line counter right after `words[i]` was
// read. `error` stays empty unless the read was aborted, and the words read before an abort are
// kept.
struct Scan {
    std::vector<std::string> words;
    std::vector<int> lines;
    std::string error;
};

// Reads every word of the text with the line each one ends on.
Scan Words(const std::string& text) {
    zCScriptParser p;
    zCScriptCompilerAccess::SetSourceText(p, text.data(), text.size());
    Scan out;
    try {
        for (;;) {
            zSTRING w;
            zCScriptCompilerAccess::ReadWord(p, w);
            // An empty word marks the end of the text. Only this or a compile abort leaves the
            // loop.
            if (w.empty()) break;
            out.words.push_back(w);
            out.lines.push_back(zCScriptCompilerAccess::GetCurrentLine(p));
        }
    } catch (const zTScriptCompileAbort&) {
        // The exception is only the signal; the message comes from the last recorded script error.
        out.error = zScriptLastError();
    }
    return out;
}

// Token codes of the text; the current token of the last name.
std::vector<int> Tokens(const std::string& text, std::string* error = nullptr, std::string* lastName = nullptr) {
    zCScriptParser p;
    zCScriptCompilerAccess::SetSourceText(p, text.data(), text.size());
    std::vector<int> codes;
    try {
        for (;;) {
            zSTRING w;
            zCScriptCompilerAccess::ReadWord(p, w);
            if (w.empty()) break;
            // The word was read only to see whether any text is left. It must be given back, or
            // `ReadExprToken` would start behind it and every token's first word would be lost.
            zCScriptCompilerAccess::UnreadWord(p);
            const int t = zCScriptCompilerAccess::ReadExprToken(p);
            codes.push_back(t);
            // 52 and 92 are the two codes for names, 92 when a "(" follows. Each name overwrites
            // the one before, so the last one remains.
            if (lastName && (t == 52 || t == 92)) *lastName = zCScriptCompilerAccess::GetCurrentToken(p);
        }
    } catch (const zTScriptCompileAbort&) {
        // Written only on an abort, so the caller's string must start out empty. The codes read
        // before the abort are still returned.
        if (error) *error = zScriptLastError();
    }
    return codes;
}

TEST_F(LexerTest, WordsDelimitersAndComments) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"x/y", {"X", "/", "Y"}},
        {"x//y\nz", {"X", "Z"}},
        {"x/*y*/z", {"X", "Z"}},
        {"x/*a\n/b*/ /z", {"X", "/", "Z"}},
        {"a>=b", {"A", ">", "=", "B"}},
        {"-5", {"-", "5"}},
        {"self.name", {"SELF.NAME"}},
        {"a_b#c$d@e\\f^g.h", {"A_B#C$D@E\\F^G.H"}},
        {";,:=><*+-/?'%()&!|{}[]\"~", {";", ",", ":", "=", ">", "<", "*", "+", "-", "/", "?", "'", "%", "(",
                                         ")", "&", "!", "|", "{", "}", "[", "]", "\"", "~"}},
        {"\tfunc\r\nvoid\x01x", {"FUNC", "VOID", "X"}},
        // A comment on the last line needs no line break after it.
        {"x // the end", {"X"}},
        {"", {}},
        {"  \n  ", {}},
    };
    for (const Case& c : cases) {
        const Scan s = Words(c.text);
        EXPECT_EQ(s.words, c.words) << c.text;
        EXPECT_EQ(s.error, "") << c.text;
    }
    // Bytes from 0x80 on belong to words and are upper-cased by the engine's table.
    const std::string upper = {static_cast<char>(zSTRING::ToUpperByte(0xE4)), 'P', 'F', 'E', 'L'};
    // The hex escape ends before "p", which is no hex digit, so the text is the byte 0xE4 followed
    // by "pfel".
    EXPECT_EQ(Words("\xe4pfel").words, std::vector<std::string>{upper});
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(LexerTest, LinesAreCountedOnceAcrossCommentsAndStepsBack) {
    // The separator that ends a word is consumed with it: A ends line 1.
    const Scan s = Words("a\n\n b /* x\n y */ c\r\n// d\n e");
    EXPECT_EQ(s.words, (std::vector<std::string>{"A", "B", "C", "E"}));
    EXPECT_EQ(s.lines, (std::vector<int>{2, 3, 4, 6}));

    const std::string text = "a\n\n b";
    zCScriptParser p;
    zCScriptCompilerAccess::SetSourceText(p, text.data(), text.size());
    zSTRING w;
    zCScriptCompilerAccess::ReadWord(p, w);
    zCScriptCompilerAccess::ReadWord(p, w);
    EXPECT_EQ(zCScriptCompilerAccess::GetCurrentLine(p), 3);
    // Stepping back over B does not count the line breaks before it again.
    zCScriptCompilerAccess::UnreadWord(p);
    EXPECT_EQ(zCScriptCompilerAccess::GetCurrentLine(p), 3);
    zCScriptCompilerAccess::ReadWord(p, w);
    EXPECT_EQ(w, "B");
    EXPECT_EQ(zCScriptCompilerAccess::GetCurrentLine(p), 3);
    zCScriptCompilerAccess::UnreadWord(p);
    // This second step goes back over A and also takes back the line break that was consumed with
    // it, so the counter returns to 1.
    zCScriptCompilerAccess::UnreadWord(p);
    EXPECT_EQ(zCScriptCompilerAccess::GetCurrentLine(p), 1);
    zCScriptCompilerAccess::ReadWord(p, w);
    EXPECT_EQ(w, "A");
}

TEST_F(LexerTest, WordsLongerThanTheWordBufferAreASyntaxError) {
    const std::string longest(199, 'a');
    EXPECT_EQ(Words(longest).words, std::vector<std::string>{std::string(199, 'A')});
    // 199 characters are the most a word may have; the "b" is the 200th. The message shows the 199
    // characters that fitted, without the B.
    const Scan s = Words("x\n" + longest + "b");
    EXPECT_EQ(s.error, "Syntax error : " + std::string(199, 'A') + " ( line 2 )");
    EXPECT_EQ(Fatals(), 1);
}

TEST_F(LexerTest, ExpressionTokenCodes) {
    struct Case {
        const char* text;
        std::vector<int> codes;
    };
    // 51 is a number and 52 a name. A name becomes 92 when the next word is "(", even across
    // spaces, line breaks and comments, and the "(" still follows as its own 40. "<=" is one
    // token, 15, but "%=", "|=" and "&=" have no code of their own and come out as two. Both
    // braces give 44.
    const Case cases[] = {
        {"a<=b", {52, 15, 52}},
        {"a < = b", {52, 7, 9, 52}},
        {"a%=b", {52, 4, 9, 52}},
        {"a|=b a&=b", {52, 5, 9, 52, 52, 6, 9, 52}},
        {"+ - * / % | & < > =", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"|| && << >> <= == != >= += -= *= /=", {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
        {"! ~ ( ) ; , { }", {32, 33, 40, 41, 42, 43, 44, 44}},
        {"f(x) g (y) h\n/* c */ (", {92, 40, 52, 41, 92, 40, 52, 41, 92, 40}},
        {"_x #y 12 007", {52, 52, 51, 51}},
        {"-5", {1, 51}},
        // A combining byte must follow directly.
        {"! = < < > >", {32, 9, 7, 7, 8, 8}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Tokens(c.text, &error), c.codes) << c.text;
        EXPECT_EQ(error, "") << c.text;
    }
    std::string name;
    // The text ends with "(", yet the current token is still FOO when 92 is returned: looking
    // ahead for the "(" does not replace it.
    Tokens("foo (", nullptr, &name);
    EXPECT_EQ(name, "FOO");
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(LexerTest, WordsThatAreNoTokenAreErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A word that begins with a digit is named in the message, whether a letter spoils it or its
    // value is too large. The others give the bare message. 0xE4 may be part of a word, but it
    // does not begin a name.
    const Case cases[] = {
        {"a 12b", "Syntax error : 12B ( line 1 )"},
        {"\n.5", "Syntax Error. ( line 2 )"},
        {"[", "Syntax Error. ( line 1 )"},
        {"\xe4", "Syntax Error. ( line 1 )"},
        {"\"", "Syntax Error. ( line 1 )"},
        {"99999999999", "Syntax error : 99999999999 ( line 1 )"},
    };
    for (const Case& c : cases) {
        std::string error;
        Tokens(c.text, &error);
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(LexerTest, IntAndFloatConstants) {
    zCScriptParser p;
    // The cases below look up these symbols, so they all reuse this parser and only replace its
    // source text.
    ASSERT_TRUE(Parse(p, "CONST INT C = 5; VAR INT V; CONST FLOAT F = 1.0;"));
    struct IntCase {
        const char* text;
        int value;
        const char* error;
    };
    // Digits are accepted up to the largest unsigned 32-bit value and keep their bits: 4294967295
    // becomes -1, and one more is refused. A sign may stand apart from its number, even on the
    // line before, and also negates a named constant: "-c" gives -5.
    const IntCase ints[] = {
        {"12", 12, ""},
        {"- 12", -12, ""},
        {"+\n12", 12, ""},
        {"-c", -5, ""},
        {"4294967295", -1, ""},
        {"-2147483648", INT32_MIN, ""},
        {"12X", 0, "Expected an Integer-Value :12X ( line 1 )"},
        {"4294967296", 0, "Expected an Integer-Value :4294967296 ( line 1 )"},
        {"foo", 0, "Unknown identifier : FOO ( line 1 )"},
        {"v", 0, "Expected integer constant : V ( line 1 )"},
        {"F", 0, "Expected integer constant : F ( line 1 )"},
    };
    for (const IntCase& c : ints) {
        // The last error outlives a case. Without this reset, a case that succeeds would still see
        // the message of the one before.
        zScriptNoteError(zSTRING());
        const std::string text = c.text;
        zCScriptCompilerAccess::SetSourceText(p, text.data(), text.size());
        int v = 0;
        try {
            v = zCScriptCompilerAccess::ReadIntConstant(p);
        } catch (const zTScriptCompileAbort&) {
        }
        EXPECT_EQ(LastError(), c.error) << c.text;
        if (!*c.error) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct FloatCase {
        const char* text;
        float value;
        const char* error;
    };
    // A "+" or "-" ends a word, so "1.5E+2" arrives in pieces and the exponent is read separately.
    // It may even be a named constant: in "2.5e c", C is 5, which gives 2.5e5. "1E5" is a single
    // word and is refused.
    const FloatCase floats[] = {
        {"-.5", -0.5f, ""},
        {"1.5E+2", 150.0f, ""},
        {"1.5E-3", 0.0015f, ""},
        {"2.5e c", 2.5e5f, ""},
        {"+ 3", 3.0f, ""},
        {"1E5", 0, "Syntax error : 1E5 ( line 1 )"},
        {"1.2.3", 0, "Syntax error : 1.2.3 ( line 1 )"},
        {"x", 0, "Syntax error : X ( line 1 )"},
    };
    for (const FloatCase& c : floats) {
        zScriptNoteError(zSTRING());
        const std::string text = c.text;
        zCScriptCompilerAccess::SetSourceText(p, text.data(), text.size());
        float v = 0;
        try {
            v = zCScriptCompilerAccess::ReadFloatConstant(p);
        } catch (const zTScriptCompileAbort&) {
        }
        EXPECT_EQ(LastError(), c.error) << c.text;
        if (!*c.error) {
            EXPECT_FLOAT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(LexerTest, StringLiterals) {
    struct Case {
        const char* text;
        const char* value;
        const char* error;
    };
    // Between the quotes, case and comment marks are kept as they are. A lone "\r" is ordinary
    // text, but before "\n" or the closing quote it counts as a line break. The error names the
    // line the break ends, not the one after it.
    const Case cases[] = {
        {"\"Hello // World /* */\"", "Hello // World /* */", ""},
        {"  \"\"", "", ""},
        {"\"abc", "", "Unexpected End of File. ( line 1 )"},
        {"\n\"a\nb\"", "", "Line break in string literal. ( line 2 )"},
        {"\"a\r\nb\"", "", "Line break in string literal. ( line 1 )"},
        {"\"a\rb\"", "a\rb", ""},
        {"\"ab\r\"", "", "Line break in string literal. ( line 1 )"},
        {"abc", "", "Expected '\"' ( line 1 )"},
    };
    for (const Case& c : cases) {
        zScriptNoteError(zSTRING());
        zCScriptParser p;
        const std::string text = c.text;
        zCScriptCompilerAccess::SetSourceText(p, text.data(), text.size());
        zSTRING v;
        try {
            zCScriptCompilerAccess::ReadStringLiteral(p, v);
        } catch (const zTScriptCompileAbort&) {
        }
        EXPECT_EQ(LastError(), c.error) << c.text;
        // Checked for the failing cases too: text collected before the error, such as the "abc" of
        // an unclosed literal, must not show up in the result.
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(LexerTest, UnclosedCommentReportsTheLineWhereItBegan) {
    zCScriptParser p;
    EXPECT_FALSE(Parse(p, "VAR INT A;\n/* open\n\n\n"));
    EXPECT_EQ(LastError(), "Unexpected End of File. ( line 2 )");
    EXPECT_EQ(p.LinkCode(), -1);
    // Still one: linking after the failed parse returns -1 without reporting a second error.
    EXPECT_EQ(Fatals(), 1);
}

TEST_F(LexerTest, EmptyFileCompiles) {
    zCScriptParser p;
    EXPECT_TRUE(Build(p, ""));
    // The same parser is built a second time, now from a text that holds only a comment.
    EXPECT_TRUE(Build(p, "  // nothing\n"));
}

}  // namespace
