// zSTRING: the one string type of the engine and the game.
//
// A byte string (no multi-byte notion) on top of the standard string, with the
// engine's text operations: case through two fixed 256-entry tables, words by
// delimiter and skip sets, cutting around a found text, n-th occurrence search,
// padding, stripping and number conversion. Copies are plain copies; nothing
// the engine does depends on buffer sharing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class zSTRING : public std::string {
public:
    zSTRING() = default;
    zSTRING(const char* text) : std::string(text ? text : "") {}
    zSTRING(const char* text, size_t len) : std::string(text, len) {}
    zSTRING(const std::string& s) : std::string(s) {}
    zSTRING(std::string&& s) noexcept : std::string(std::move(s)) {}
    zSTRING(const zSTRING&) = default;
    zSTRING(zSTRING&&) noexcept = default;
    zSTRING(char c) : std::string(1, c) {}
    zSTRING(int value);
    zSTRING(unsigned int value);
    zSTRING(long value);
    zSTRING(unsigned long value);
    // Text made with "%.<digits>g"; digits outside 0..9 give "%.9g" (callers pass 20).
    zSTRING(float value, int digits = 20);
    zSTRING(double value, int digits = 20) : zSTRING(static_cast<float>(value), digits) {}
    virtual ~zSTRING() = default;

    zSTRING& operator=(const zSTRING&) = default;
    zSTRING& operator=(zSTRING&&) noexcept = default;
    zSTRING& operator=(const char* text) { std::string::assign(text ? text : ""); return *this; }
    zSTRING& operator=(const std::string& s) { std::string::assign(s); return *this; }

    // Single heap objects come from the string block pool; arrays use the heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    static void* operator new[](size_t size) { return ::operator new[](size); }
    static void operator delete[](void* p) { ::operator delete[](p); }

    static zSTRING Repeat(char c, unsigned int n) { return zSTRING(std::string(n, c)); }
    static zSTRING Blanks(unsigned int n) { return Repeat(' ', n); }

    // An index past the end yields one shared scratch character (a blank until
    // something writes through it); writing there changes no string.
    char& operator[](size_t index);
    const char& operator[](size_t index) const;

    const char* ToChar() const { return c_str(); }
    int Length() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Clear() { clear(); }

    long AsInt() const;
    float AsFloat() const;

    zSTRING& MakeLowerCase();
    zSTRING& MakeUpperCase();
    zSTRING& MakeCapitalized();
    zSTRING Upper() const { zSTRING s(*this); s.MakeUpperCase(); return s; }
    zSTRING Lower() const { zSTRING s(*this); s.MakeLowerCase(); return s; }

    zSTRING GetWord(int n, const zSTRING& delimiters, const zSTRING& skip) const;
    zSTRING GetWordSkipBlanks(int n, const zSTRING& delimiters) const;
    zSTRING& PadToWidth(int mode, unsigned int width, char fill = ' ');
    void StripLeading(char c);
    void StripTrailing(char c);

    int InsertAt(unsigned int pos, const zSTRING& text);
    zSTRING Inserted(unsigned int pos, const zSTRING& text) const;
    int PutTextAt(unsigned int pos, const zSTRING& text);
    int RemoveRange(unsigned int pos, unsigned int count);
    zSTRING Removed(unsigned int pos, unsigned int count) const;
    int RemoveLast(unsigned int count);
    int KeepRange(unsigned int pos, unsigned int count);
    zSTRING SubString(unsigned int pos, unsigned int count) const;

    // Modes relative to the first occurrence of the text: 0 the occurrence,
    // 1 before it, 2 after it, 3 up to and including it, 4 it and after.
    int DeleteAroundText(const zSTRING& text, int mode);
    zSTRING WithoutText(const zSTRING& text, int mode) const;
    int KeepAroundText(const zSTRING& text, const int& mode);
    zSTRING KeptAroundText(const zSTRING& text, int mode) const;

    int FindText(unsigned int start, const char* text, int n = 1) const;
    int FindText(const char* text, int n = 1) const { return FindText(0, text, n); }
    int FindTextReverse(const zSTRING& text, int n = 1) const;

    // The first character of the n-th word (counted as GetWord counts words)
    // inside this string, null when there are fewer words.
    const char* FindWordStart(int n, const zSTRING& delimiters, const zSTRING& skip) const;

    static unsigned char ToLowerByte(unsigned char c);
    static unsigned char ToUpperByte(unsigned char c);
};

zSTRING operator+(const zSTRING& a, const zSTRING& b);
zSTRING operator+(const zSTRING& a, const char* b);
zSTRING operator+(const char* a, const zSTRING& b);
zSTRING operator+(const zSTRING& a, char b);
zSTRING operator+(char a, const zSTRING& b);

// Case-insensitive equality through the engine's upper-case table.
bool zSTRING_EqualNoCase(const zSTRING& a, const zSTRING& b);

extern const zSTRING zSTRING_Empty;
extern const zSTRING zSTRING_SkipSet;  // "\r\t "
