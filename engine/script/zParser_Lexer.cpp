// The script compiler's lexer: words, comments, literals, expression tokens,
// the line count, and compile errors.
#include "engine/script/zParser_Compiler.h"

#include <cstdlib>
#include <cstring>

namespace {

enum CharClass : uint8_t { WORD = 0, SEPARATOR = 1, DELIMITER = 2 };

struct CharClasses {
    uint8_t cls[256];
    CharClasses() {
        // Control characters and the blank separate words. Bytes from 0x80 up stay WORD, and so
        // does the point, as it is not in the delimiter list; that is why 1.5 reaches
        // ReadFloatConstant as one word.
        for (int c = 0; c < 256; ++c) cls[c] = c <= 0x20 ? SEPARATOR : WORD;
        for (const char* d = ";,:=><*+-/?'%()&!|{}[]\"~"; *d; ++d) cls[static_cast<uint8_t>(*d)] = DELIMITER;
    }
};
const CharClasses kClasses;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Upper case through the engine's table, in place.
void ToUpper(zSTRING& s) {
    for (char& c : static_cast<std::string&>(s)) c = static_cast<char>(zSTRING::ToUpperByte(static_cast<unsigned char>(c)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

void zCScriptParser::CompileError(const zSTRING& text) {
    // Must not return. SkipPastText goes on to use the match it failed to find, and ReadVarType
    // has no return value after its last call, so the throw is needed even where ReportError comes
    // back.
    compileState.line = cc->line;
    ReportError(text, 0);
    throw zTScriptCompileAbort{};
}

int zCScriptParser::ReadDecimal(const zSTRING& word, bool& ok) const {
    // Up to 4294967295, taken modulo 2^32: a literal 2147483648 negated is the
    // smallest int.
    ok = !word.empty();
    uint64_t v = 0;
    for (char c : static_cast<const std::string&>(word)) {
        if (!IsDigit(c)) {
            ok = false;
            return 0;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so v is at most 4294967295 before the next multiplication and
        // cannot overflow 64 bits. 4294967295 passes and comes back as -1; 4294967296 is refused.
        if (v > 0xFFFFFFFFull) {
            ok = false;
            return 0;
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// ---------------------------------------------------------------------------
// Words

void zCScriptParser::SetSourceText(const char* text, size_t size) {
    // Only pointers are kept, so the text must stay alive and unmoved while it is read.
    // ReadExprToken also looks at the byte at textEnd, which has to exist and be zero.
    zTScriptCompilerState& s = *cc;
    s.textStart = text;
    s.readPos = text;
    s.textEnd = text + size;
    s.line = 1;
    s.lineStart = 0;
    s.historyIndex = 0;
    for (auto& h : s.history) h = zTScriptCompilerState::HistoryEntry{text, 1};
}

const zSTRING& zCScriptParser::GetCurrentToken() const { return cc->token; }

int zCScriptParser::GetCurrentLine() const { return cc->line; }

// Takes the next run of word bytes, or a single delimiter, in upper case. At the end of the text
// out becomes empty. A comment makes the outer loop start over behind it.
void zCScriptParser::ReadWord(zSTRING& out) {
    zTScriptCompilerState& s = *cc;
    for (;;) {
        // Each pass takes a new entry, so after a comment the latest one belongs to the word that
        // follows, and UnreadWord does not go back into the comment.
        s.historyIndex = (s.historyIndex + 1) % zTScriptCompilerState::kHistory;
        zTScriptCompilerState::HistoryEntry& h = s.history[s.historyIndex];
        h.pos = s.readPos;
        h.line = s.line;

        const char* p = s.readPos;
        const char* const end = s.textEnd;
        const char* wordStart = nullptr;
        int length = 0;
        while (p < end) {
            const uint8_t c = static_cast<uint8_t>(*p++);
            const uint8_t cls = kClasses.cls[c];
            if (cls == SEPARATOR) {
                if (c == '\n') {
                    ++s.line;
                    s.lineStart = static_cast<int>(p - s.textStart);
                    // Stepping back over the word must not count this break again.
                    if (length == 0) {
                        h.pos = p;
                        h.line = s.line;
                    }
                }
                if (length) break;
                continue;
            }
            if (cls == DELIMITER) {
                if (length == 0) {
                    wordStart = p - 1;
                    length = 1;
                } else {
                    // Put back for the next read: A+B comes out as A, + and B.
                    --p;
                }
                break;
            }
            if (length == 0) wordStart = p - 1;
            if (length == zTScriptCompilerState::kMaxWord) {
                s.readPos = p;
                CompileError("Syntax error : " + zSTRING(wordStart, static_cast<size_t>(length)).Upper());
            }
            ++length;
        }
        s.readPos = p;
        out.assign(wordStart ? wordStart : "", static_cast<size_t>(length));
        ToUpper(out);

        // Comments are recognised wherever a word is read.
        if (length == 1 && out[0] == '/' && s.readPos < end) {
            if (*s.readPos == '/') {
                ++s.readPos;
                const char* lf = static_cast<const char*>(std::memchr(s.readPos, '\n', static_cast<size_t>(end - s.readPos)));
                if (lf) {
                    // SkipPastText stops on the line feed but has already counted it, so stepping
                    // over it must not add to line. The memchr comes first because a missing line
                    // feed would raise its End of File error.
                    SkipPastText("\n");
                    ++s.readPos;
                } else {
                    // A comment on the last line, without a line break after it.
                    s.readPos = end;
                }
                continue;
            }
            if (*s.readPos == '*') {
                ++s.readPos;
                // The search starts behind the star, so a slash right after the opener does not
                // close it. Comments do not nest, and an unclosed one is a compile error.
                SkipPastText("*/");
                s.readPos += 2;
                continue;
            }
        }
        return;
    }
}

// Goes back one history entry, restoring position and line together; the buffer the word was read
// into keeps its text. Repeated calls walk further back, within the ring of 16 entries.
void zCScriptParser::UnreadWord() {
    zTScriptCompilerState& s = *cc;
    const zTScriptCompilerState::HistoryEntry& h = s.history[s.historyIndex];
    s.readPos = h.pos;
    s.line = h.line;
    s.historyIndex = (s.historyIndex + zTScriptCompilerState::kHistory - 1) % zTScriptCompilerState::kHistory;
}

// Moves readPos to the first byte of the match, not behind it; ReadWord adds the length itself. It
// takes a history entry of its own.
void zCScriptParser::SkipPastText(const char* text) {
    zTScriptCompilerState& s = *cc;
    s.historyIndex = (s.historyIndex + 1) % zTScriptCompilerState::kHistory;
    s.history[s.historyIndex] = zTScriptCompilerState::HistoryEntry{s.readPos, s.line};
    const size_t n = std::strlen(text);
    const char* found = nullptr;
    if (n > 0 && static_cast<size_t>(s.textEnd - s.readPos) >= n) {
        for (const char* p = s.readPos; p + n <= s.textEnd; ++p) {
            p = static_cast<const char*>(std::memchr(p, text[0], static_cast<size_t>(s.textEnd - p)));
            if (!p || p + n > s.textEnd) break;
            if (std::memcmp(p, text, n) == 0) {
                found = p;
                break;
            }
        }
    }
    if (!found) CompileError("Unexpected End of File.");
    // The match's first byte is included, so that searching for a line feed counts the one found.
    for (const char* p = s.readPos; p <= found; ++p) {
        if (*p == '\n') {
            ++s.line;
            s.lineStart = static_cast<int>(p + 1 - s.textStart);
        }
    }
    s.readPos = found;
}

void zCScriptParser::ExpectWord(const zSTRING& text) {
    ReadWord(cc->token);
    if (cc->token != text) CompileError("Expected '" + text + "'");
}

// ---------------------------------------------------------------------------
// Types and literals

int zCScriptParser::ReadVarType() {
    zSTRING& w = cc->token;
    ReadWord(w);
    if (w == "INT") return zPAR_TYPE_INT;
    if (w == "FLOAT") return zPAR_TYPE_FLOAT;
    if (w == "STRING") return zPAR_TYPE_STRING;
    if (w == "FUNC") return zPAR_TYPE_FUNC;
    const int index = symtab.FindIndex(w);
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    // The type carries the class's symbol index: index 7 gives zPAR_TYPE_INSTANCE + 7.
    // ReadReturnType gives the bare zPAR_TYPE_INSTANCE instead, with the class name left in
    // cc->token.
    if (sym && sym->GetType() == zPAR_TYPE_CLASS) return zPAR_TYPE_INSTANCE + index;
    CompileError("Syntax error : " + w);
}

int zCScriptParser::ReadReturnType() {
    zSTRING& w = cc->token;
    ReadWord(w);
    if (w == "VOID") return zPAR_TYPE_VOID;
    if (w == "INT") return zPAR_TYPE_INT;
    if (w == "FLOAT") return zPAR_TYPE_FLOAT;
    if (w == "STRING") return zPAR_TYPE_STRING;
    const zCScriptSymbol* sym = symtab.Find(w);
    if (sym && sym->GetType() == zPAR_TYPE_CLASS) return zPAR_TYPE_INSTANCE;
    CompileError("Syntax error : " + w);
}

int zCScriptParser::ReadIntConstant() {
    zSTRING w;
    ReadWord(w);
    bool minus = false;
    if (w == "-" || w == "+") {
        minus = w == "-";
        ReadWord(w);
    }
    int32_t v = 0;
    if (!w.empty() && IsDigit(w[0])) {
        bool ok;
        v = ReadDecimal(w, ok);
        if (!ok) CompileError("Expected an Integer-Value :" + w);
    } else {
        zSTRING name = w;
        const zCScriptSymbol* sym = symtab.GetSymbol(ResolveName(name));
        if (!sym) CompileError("Unknown identifier : " + w);
        if (sym->GetType() != zPAR_TYPE_INT || !sym->HasFlag(zPAR_FLAG_CONST))
            CompileError("Expected integer constant : " + w);
        sym->GetIntValue(v, 0);
    }
    // Negated as unsigned, where wrapping is defined: for -2147483648, v is already the smallest
    // int and comes out unchanged, whereas negating it as an int would overflow.
    return minus ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

float zCScriptParser::ReadFloatConstant() {
    zSTRING& w = cc->token;
    ReadWord(w);
    bool minus = false;
    if (w == "-" || w == "+") {
        minus = w == "-";
        ReadWord(w);
    }
    bool point = false, exponent = false;
    const size_t n = w.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = w[i];
        if (IsDigit(c)) continue;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // E is accepted as the last character only, because the sign behind it is a delimiter and
        // ends the word. 1.5E-3 and 1.5E+3 pass, 1.5E3 is a syntax error.
        if (c == 'E' && i + 1 == n) {
            exponent = true;
            continue;
        }
        CompileError("Syntax error : " + w);
    }
    std::string text(w);
    // 1.5E-3 arrives as the words 1.5E, "-" and 3.
    if (exponent) text += std::to_string(ReadIntConstant());
    const float v = static_cast<float>(std::strtod(text.c_str(), nullptr));
    return minus ? -v : v;
}

void zCScriptParser::ReadStringLiteral(zSTRING& out) {
    zTScriptCompilerState& s = *cc;
    ReadWord(s.token);
    if (s.token != "\"") CompileError("Expected '\"'");
    // From here the text is searched raw, not by ReadWord, so case, blanks and comment marks
    // inside it survive. The first quote ends it; there is no escape.
    const char* start = s.readPos;
    const char* close = static_cast<const char*>(std::memchr(start, '"', static_cast<size_t>(s.textEnd - start)));
    if (!close) CompileError("Unexpected End of File.");
    // The text is copied as written, carriage returns included. A line feed
    // is refused: a compiled file keeps each text on one line. So is a
    // carriage return that would end the text, which its line would lose.
    for (const char* p = start; p < close; ++p) {
        if (*p == '\n') CompileError("Line break in string literal.");
    }
    if (close > start && close[-1] == '\r') CompileError("Line break in string literal.");
    out.assign(start, static_cast<size_t>(close - start));
    s.readPos = close + 1;
}

// ---------------------------------------------------------------------------
// Expression tokens

int zCScriptParser::ReadExprToken() {
    zTScriptCompilerState& s = *cc;
    ReadWord(s.token);
    const zSTRING& w = s.token;
    if (w.empty()) CompileError("Syntax Error.");
    // Bytes from 0x80 on are negative and start nothing.
    const signed char c = static_cast<signed char>(w[0]);
    if ((c >= 'A' && c <= 'Z') || c == '_' || c == '#') {
        // Looks one word ahead into scratch, so that token keeps the name, then puts the word
        // back. ReadWord skips blanks and comments, so a parenthesis after either still gives 92.
        ReadWord(s.scratch);
        UnreadWord();
        return s.scratch == "(" ? 92 : 52;
    }
    if (c >= '0' && c <= '9') {
        bool ok;
        ReadDecimal(w, ok);
        if (!ok) CompileError("Syntax error : " + w);
        return 51;
    }
    static const char kOperators[] = "+-*/%|&<>=";
    const char next = *s.readPos;  // the text ends with a zero byte
    if (const char* at = std::strchr(kOperators, c); at && c) {
        // The place in kOperators is the code: + is 0, < is 7, = is 9. Reordering the string
        // changes the codes.
        int code = static_cast<int>(at - kOperators);
        int combined = -1;
        switch (c) {
            case '|': combined = next == '|' ? 11 : -1; break;
            case '&': combined = next == '&' ? 12 : -1; break;
            case '<': combined = next == '<' ? 13 : next == '=' ? 15 : -1; break;
            case '>': combined = next == '>' ? 14 : next == '=' ? 18 : -1; break;
            case '*': combined = next == '=' ? 21 : -1; break;
            case '+': combined = next == '=' ? 19 : -1; break;
            case '-': combined = next == '=' ? 20 : -1; break;
            case '/': combined = next == '=' ? 22 : -1; break;
            case '=': combined = next == '=' ? 16 : -1; break;
            default: break;
        }
        // The second character must touch the first: <= turns 7 into 15 and is consumed here,
        // while < and = with a blank between them are two tokens.
        if (combined >= 0 && s.readPos < s.textEnd) {
            ++s.readPos;
            code = combined;
        }
        return code;
    }
    switch (c) {
        case '!':
            if (next == '=' && s.readPos < s.textEnd) {
                ++s.readPos;
                return 17;
            }
            return 32;
        case '(': return 40;
        case ')': return 41;
        case ';': return 42;
        case ',': return 43;
        // Both braces give 44; the caller can tell them apart by token.
        case '{':
        case '}': return 44;
        case '~': return 33;
        default: break;
    }
    CompileError("Syntax Error.");
}
