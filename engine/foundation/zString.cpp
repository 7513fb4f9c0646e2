/*
 * Implements the engine's byte-string operations on top of std::string. Case changes and the
 * case-blind comparison go through two lookup tables that are built once and shared.
 * Position-based edits check their offsets against the size first, so a position past the end
 * becomes a no-op, an append or an empty result instead of the exception std::string would throw.
 * Inserted, Removed, WithoutText and KeptAroundText copy the string and run the matching in-place
 * method, so a change to that method changes both forms. The int-returning edits give 0 whether or
 * not they changed anything.
 */
#include "engine/foundation/zString.h"

#include "engine/foundation/zMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both tables are indexed by an unsigned byte. Bytes without a listed pair map to themselves,
// because the constructor starts from the identity mapping.
struct CaseTables {
    unsigned char lower[256];
    unsigned char upper[256];

    CaseTables() {
        for (int i = 0; i < 256; ++i) lower[i] = upper[i] = static_cast<unsigned char>(i);
        for (int c = 'A'; c <= 'Z'; ++c) {
            lower[c] = static_cast<unsigned char>(c + 32);
            upper[c + 32] = static_cast<unsigned char>(c);
        }
        // The accented letters, as the engine has always mapped them (mostly
        // the DOS code page 850 pairs; the two tables are not inverses).
        static const unsigned char toLower[][2] = {
            {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91}, {0x99, 0x94},
            {0x9A, 0x81}, {0x9D, 0x9B}, {0xA5, 0xA4}, {0xB5, 0xA0}, {0xB6, 0x83}, {0xB7, 0x85},
            {0xBE, 0x98}, {0xC6, 0xC7}, {0xD0, 0xEA}, {0xD2, 0x88}, {0xD3, 0x89}, {0xD4, 0x8A},
            {0xD6, 0xA1}, {0xD7, 0x8C}, {0xD8, 0x8B}, {0xDD, 0x8D}, {0xE0, 0xA2}, {0xE2, 0x93},
            {0xE3, 0x95}, {0xE5, 0xE4}, {0xE8, 0xE7}, {0xE9, 0xA3}, {0xEA, 0x96}, {0xEB, 0x97},
            {0xED, 0xEC}};
        static const unsigned char toUpper[][2] = {
            {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
            {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
            {0x8D, 0xDD}, {0x91, 0x92}, {0x92, 0xE2}, {0x93, 0x99}, {0x94, 0xE3}, {0x95, 0xEA},
            {0x96, 0xEB}, {0x97, 0xBE}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0},
            {0xA3, 0xE9}, {0xA4, 0xA5}, {0xC7, 0xC6}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEA, 0xD0},
            {0xEC, 0xED}};
        // The accented pairs overwrite identity entries. As the tables are not inverses, lowering
        // a text and raising it again may not restore its accented bytes.
        for (const auto& e : toLower) lower[e[0]] = e[1];
        for (const auto& e : toUpper) upper[e[0]] = e[1];
    }
};

// The tables are built on the first call, so static objects in other files can use case operations
// during their own construction.
const CaseTables& Tables() {
    static const CaseTables tables;
    return tables;
}

// Shared by both index operators of all strings. A write through an out-of-range index stays here
// and is seen by the next out-of-range read.
char scratchChar = ' ';

// A zero byte belongs to no set, even when the set holds one.
bool InSet(const zSTRING& set, char c) {
    return c != '\0' && set.find(c) != std::string::npos;
}

// The part chosen by a mode around the first occurrence of a text:
// [begin, end) of this string, or false when the text does not occur.
bool PartAroundText(const zSTRING& s, const zSTRING& text, int mode, size_t& begin, size_t& end) {
    const size_t at = s.find(text);
    if (at == std::string::npos) return false;
    const size_t after = at + text.size();
    // For "abcXdef" and the text "X", at is 3 and after is 4: mode 1 gives [0,3), mode 2 [4,7),
    // mode 3 [0,4), mode 4 [3,7). Other mode numbers act like 0 and give [3,4).
    switch (mode) {
    case 1: begin = 0; end = at; break;
    case 2: begin = after; end = s.size(); break;
    case 3: begin = 0; end = after; break;
    case 4: begin = at; end = s.size(); break;
    default: begin = at; end = after; break;
    }
    return true;
}

}  // namespace

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this file.
const zSTRING zSTRING_Empty;
const zSTRING zSTRING_SkipSet("\r\t ");

// Numbers become decimal text, while a char becomes itself: zSTRING(65) is "65" but zSTRING('A')
// is "A".
zSTRING::zSTRING(int value) : std::string(std::to_string(value)) {}
zSTRING::zSTRING(unsigned int value) : std::string(std::to_string(value)) {}
zSTRING::zSTRING(long value) : std::string(std::to_string(value)) {}
zSTRING::zSTRING(unsigned long value) : std::string(std::to_string(value)) {}

zSTRING::zSTRING(float value, int digits) {
    char format[8] = "%.9g";
    // Index 2 is the 9 in "%.9g". Only one character is replaced, so the precision must be a
    // single digit. The digits are significant ones: 3.14159 with digits 3 gives "3.14".
    if (digits >= 0 && digits <= 9) format[2] = static_cast<char>('0' + digits);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<double>(value));
    assign(buffer);
}

// Classes derived from zSTRING are larger than the pool's blocks: they use the heap.
void* zSTRING::operator new(size_t size) {
    if (size != sizeof(zSTRING)) return ::operator new(size);
    return zSTRING_Pool().Alloc();
}

// The virtual destructor makes the compiler pass the size of the real object, even on a delete
// through a zSTRING pointer. The test therefore picks the same allocator as operator new did.
void zSTRING::operator delete(void* p, size_t size) {
    if (size != sizeof(zSTRING)) ::operator delete(p);
    else zSTRING_Pool().Free(p);
}

// Index size() also yields the scratch character, not the terminating zero of std::string. A loop
// that looks for '\0' through this operator would not find the end of the text.
char& zSTRING::operator[](size_t index) {
    if (index < size()) return std::string::operator[](index);
    return scratchChar;
}

const char& zSTRING::operator[](size_t index) const {
    if (index < size()) return std::string::operator[](index);
    return scratchChar;
}

// Reads leading digits and ignores the rest: "12abc" gives 12, and text without a leading number
// gives 0.
long zSTRING::AsInt() const {
    return std::atol(c_str());
}

float zSTRING::AsFloat() const {
    return static_cast<float>(std::atof(c_str()));
}

unsigned char zSTRING::ToLowerByte(unsigned char c) { return Tables().lower[c]; }
unsigned char zSTRING::ToUpperByte(unsigned char c) { return Tables().upper[c]; }

zSTRING& zSTRING::MakeLowerCase() {
    const auto& t = Tables();
    // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes where char
    // is signed.
    for (char& c : static_cast<std::string&>(*this)) c = static_cast<char>(t.lower[static_cast<unsigned char>(c)]);
    return *this;
}

zSTRING& zSTRING::MakeUpperCase() {
    const auto& t = Tables();
    for (char& c : static_cast<std::string&>(*this)) c = static_cast<char>(t.upper[static_cast<unsigned char>(c)]);
    return *this;
}

// no caller here: one of the string's case operations; no text of this program is shown capitalized
zSTRING& zSTRING::MakeCapitalized() {
    // Only the first byte of the whole string is raised, not that of each word: "HELLO World"
    // becomes "Hello world".
    MakeLowerCase();
    if (!empty()) front() = static_cast<char>(Tables().upper[static_cast<unsigned char>(front())]);
    return *this;
}

// Each delimiter counts as a word of its own, and a character in both sets counts as skipped. With
// delimiter "," and skip " ", the text "a, b" has three words: "a", "," and "b". The result points
// into this string's buffer, so changing the string can invalidate it.
const char* zSTRING::FindWordStart(int n, const zSTRING& delimiters, const zSTRING& skip) const {
    bool inWord = false;
    for (size_t i = 0; i < size(); ++i) {
        const char c = data()[i];
        bool starts = false;
        if (InSet(skip, c)) {
            inWord = false;
        } else if (InSet(delimiters, c)) {
            inWord = false;
            starts = true;
        } else if (!inWord) {
            inWord = true;
            starts = true;
        }
        // n counts down: values below 1 never match.
        if (starts && --n == 0) return data() + i;
    }
    return nullptr;
}

zSTRING zSTRING::GetWord(int n, const zSTRING& delimiters, const zSTRING& skip) const {
    const char* start = FindWordStart(n, delimiters, skip);
    if (!start) return zSTRING();
    // A delimiter word is exactly one character long, so adjacent delimiters come back one by one.
    if (InSet(delimiters, *start)) return zSTRING(start, 1);
    const char* end = start;
    const char* const limit = data() + size();
    while (end < limit && *end != '\0' && !InSet(skip, *end) && !InSet(delimiters, *end)) ++end;
    return zSTRING(start, static_cast<size_t>(end - start));
}

zSTRING zSTRING::GetWordSkipBlanks(int n, const zSTRING& delimiters) const {
    return GetWord(n, delimiters, zSTRING(" "));
}

// Mode 0 pads in front, 1 on both sides, 2 behind; other modes change nothing. Text already wide
// enough is never cut. In mode 1 an odd blank goes behind: "abc" to width 8 needs 5, so 2 go in
// front and 3 behind.
zSTRING& zSTRING::PadToWidth(int mode, unsigned int width, char fill) {
    if (fill == scratchChar) fill = ' ';
    if (width <= size()) return *this;
    const size_t pad = width - size();
    switch (mode) {
    case 0: insert(0, pad, fill); break;
    case 1: insert(0, pad / 2, fill); append(pad - pad / 2, fill); break;
    case 2: append(pad, fill); break;
    default: break;
    }
    return *this;
}

void zSTRING::StripLeading(char c) {
    size_t n = 0;
    while (n < size() && data()[n] == c) ++n;
    erase(0, n);
}

void zSTRING::StripTrailing(char c) {
    // npos means that the string is empty or holds nothing but c, so nothing remains.
    const size_t last = find_last_not_of(c);
    if (last == std::string::npos) clear();
    else erase(last + 1);
}

int zSTRING::InsertAt(unsigned int pos, const zSTRING& text) {
    insert(pos < size() ? pos : size(), text);
    return 0;
}

zSTRING zSTRING::Inserted(unsigned int pos, const zSTRING& text) const {
    zSTRING s(*this);
    s.InsertAt(pos, text);
    return s;
}

// Overwrites from pos and grows the string when the text runs past the end: "XYZ" at 4 in "abcdef"
// replaces 2 characters and gives "abcdXYZ". A position at or past the end changes nothing.
int zSTRING::PutTextAt(unsigned int pos, const zSTRING& text) {
    if (pos >= size()) return 0;
    const size_t overwrite = std::min(text.size(), size() - pos);
    replace(pos, overwrite, text);
    return 0;
}

int zSTRING::RemoveRange(unsigned int pos, unsigned int count) {
    if (pos < size()) erase(pos, count);
    return 0;
}

// no caller here: the copy form of RemoveRange; every caller in this program edits its own string in place
zSTRING zSTRING::Removed(unsigned int pos, unsigned int count) const {
    zSTRING s(*this);
    s.RemoveRange(pos, count);
    return s;
}

int zSTRING::RemoveLast(unsigned int count) {
    // Without this test size() - count would wrap around for a count larger than the size.
    if (count >= size()) clear();
    else erase(size() - count);
    return 0;
}

int zSTRING::KeepRange(unsigned int pos, unsigned int count) {
    if (pos >= size()) {
        clear();
        return 0;
    }
    assign(substr(pos, count));
    return 0;
}

zSTRING zSTRING::SubString(unsigned int pos, unsigned int count) const {
    if (pos >= size()) return zSTRING();
    return zSTRING(substr(pos, count));
}

// A text that does not occur leaves the string as it was, whereas KeepAroundText then empties it.
int zSTRING::DeleteAroundText(const zSTRING& text, int mode) {
    size_t b = 0, e = 0;
    if (PartAroundText(*this, text, mode, b, e)) erase(b, e - b);
    return 0;
}

zSTRING zSTRING::WithoutText(const zSTRING& text, int mode) const {
    zSTRING s(*this);
    s.DeleteAroundText(text, mode);
    return s;
}

int zSTRING::KeepAroundText(const zSTRING& text, const int& mode) {
    size_t b = 0, e = 0;
    if (PartAroundText(*this, text, mode, b, e)) assign(substr(b, e - b));
    else clear();
    return 0;
}

zSTRING zSTRING::KeptAroundText(const zSTRING& text, int mode) const {
    zSTRING s(*this);
    s.KeepAroundText(text, mode);
    return s;
}

int zSTRING::FindText(unsigned int start, const char* text, int n) const {
    if (!text || n == 0) return -1;
    size_t pos = start;
    int count = 0;
    for (;;) {
        const size_t at = find(text, pos);
        if (at == std::string::npos) return -1;
        if (++count == n) return static_cast<int>(at);
        // Advancing by one lets occurrences overlap: in "aaa" the second "aa" is found at 1.
        pos = at + 1;
    }
}

int zSTRING::FindTextReverse(const zSTRING& text, int n) const {
    if (n == 0) return -1;
    if (n == 1) {
        const size_t at = rfind(text);
        return at == std::string::npos ? -1 : static_cast<int>(at);
    }
    std::string copy(*this);
    for (int i = 1;; ++i) {
        const size_t at = copy.rfind(text);
        if (at == std::string::npos) return -1;
        if (i == n) return static_cast<int>(at);
        // Cutting the copy at the match leaves only what lies before it, so occurrences counted
        // from the back do not overlap. "aaa" has just one "aa" here, unlike in FindText.
        copy.erase(at);
    }
}

zSTRING operator+(const zSTRING& a, const zSTRING& b) {
    zSTRING s(a);
    s.append(b);
    return s;
}

zSTRING operator+(const zSTRING& a, const char* b) {
    zSTRING s(a);
    // A null b adds nothing; in the overload with the pointer on the left, the zSTRING constructor
    // turns null into an empty string.
    if (b) s.append(b);
    return s;
}

zSTRING operator+(const char* a, const zSTRING& b) {
    zSTRING s(a);
    s.append(b);
    return s;
}

zSTRING operator+(const zSTRING& a, char b) {
    zSTRING s(a);
    s.push_back(b);
    return s;
}

zSTRING operator+(char a, const zSTRING& b) {
    zSTRING s(a);
    s.append(b);
    return s;
}

// Compares upper-case forms only. Two accented texts that MakeLowerCase makes equal can still
// differ here.
bool zSTRING_EqualNoCase(const zSTRING& a, const zSTRING& b) {
    if (a.size() != b.size()) return false;
    const auto& t = Tables();
    for (size_t i = 0; i < a.size(); ++i)
        if (t.upper[static_cast<unsigned char>(a.data()[i])] != t.upper[static_cast<unsigned char>(b.data()[i])])
            return false;
    return true;
}
