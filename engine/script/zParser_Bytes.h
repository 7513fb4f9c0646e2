// The script machine's files (the compiled script file and the parse cache)
// are read with zCChunkReader and written with zCChunkWriter: numbers
// little-endian, a text its bytes and a line feed.
#pragma once

#include "engine/foundation/zChunkFile.h"
#include "engine/foundation/zString.h"

#include <utility>

// The characters up to the next line feed; trailing carriage returns are
// dropped. False when no line feed follows.
inline bool zScriptReadLine(zCChunkReader& in, zSTRING& out) {
    zSTRING line;
    if (!in.GetLine(line)) return false;
    size_t len = line.size();
    while (len > 0 && line[len - 1] == '\r') --len;
    line.resize(len);
    out = std::move(line);
    return true;
}
